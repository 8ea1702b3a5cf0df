#pragma once

#include <QStringList> // before TaskHost.h, which uses it

#include "tasks/TaskHost.h"

#include <QElapsedTimer>

namespace mrby {

class TMainForm;

// The wizard window as the host of a running task: progress bar, page 5 texts, message boxes, and a
// checkpoint that keeps the window alive while the task runs on the window's own thread.
class GuiTaskHost : public TaskHost {
public:
    explicit GuiTaskHost(TMainForm& form) : m_form(form) {}

    void showProgress(int maximum) override;
    void stepProgress() override;
    void hideProgress() override;
    void setResultText(const QString& html) override;
    void setSubtitle(const QString& text) override;
    void showMessage(const QString& text) override;
    void setMemo2(const QStringList& lines) override;
    // Lets pending events through at most every kEventInterval ms, so a runner may call it once per
    // line of a large file without the event processing dominating; the cancel flag is read every time.
    bool checkpoint() override;

    static constexpr int kEventInterval = 20;

private:
    TMainForm& m_form;
    QElapsedTimer m_sinceEvents;
};

} // namespace mrby
