#pragma once

#include "platform/ProgramVersion.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace mrby {

// What a task runner may ask of whoever started it: the wizard window, the unattended run or a test.
// Runners never touch a widget; they only talk to their host.
class TaskHost {
public:
    virtual ~TaskHost() = default;

    // The progress bar: shown with a maximum, stepped once per item, hidden at the end.
    virtual void showProgress(int maximum) = 0;
    virtual void stepProgress() = 0;
    virtual void hideProgress() = 0;

    // The result on the last page (rich text with <b>, <p>, <br>) and the page's subtitle.
    virtual void setResultText(const QString& html) = 0;
    virtual void setSubtitle(const QString& text) = 0;

    // A plain message box (the unattended run writes it to standard error).
    virtual void showMessage(const QString& text) = 0;

    // The import pads the replacement texts with empty lines up to the number of texts to find; the
    // wizard's memo shows them that way afterwards. They are not stored between runs.
    virtual void setMemo2(const QStringList& lines) { Q_UNUSED(lines); }

    // Why the contacts folder could not be opened (the store's own reason), said before the task's
    // folder-unavailable message by a host that can show both.
    virtual void folderUnavailableReason(const QString& reason) { Q_UNUSED(reason); }

    // One item that was asked for and did not arrive (a card the store refused, a file that could not
    // be read or written), in a sentence that names it and says why. The run goes on with the others.
    virtual void notArrived(const QString& text) { Q_UNUSED(text); }

    // Called at least once per item. Lets the window stay alive and returns true when the user asked
    // to cancel; the runner then stops at once (its closing steps still run). Cheap to call often.
    virtual bool checkpoint() = 0;
};

// The closing step of every runner: the last page's subtitle, and the result text, which ends with how
// to leave the wizard. `result` is rich text; the caller escapes any user text in it.
inline void ShowTaskResult(TaskHost& host, const QString& result) {
    host.setSubtitle(QStringLiteral("Completing ") + AppName + QStringLiteral(" Wizard"));
    host.setResultText(result + QStringLiteral("<p>Click Finish to exit the Wizard."));
}

// The same for a run that went to its end: `done` says what it did ("2 vCards imported to <b>...</b>.").
inline void ShowTaskCompleted(TaskHost& host, const QString& done) {
    ShowTaskResult(host, QStringLiteral("Task completed successfully.<p>") + done);
}

// Passes everything on to the real host; a base for hosts that change one thing.
class ForwardingHost : public TaskHost {
public:
    explicit ForwardingHost(TaskHost& host) : m_host(host) {}
    void showProgress(int maximum) override { m_host.showProgress(maximum); }
    void stepProgress() override { m_host.stepProgress(); }
    void hideProgress() override { m_host.hideProgress(); }
    void setResultText(const QString& html) override { m_host.setResultText(html); }
    void setSubtitle(const QString& text) override { m_host.setSubtitle(text); }
    void showMessage(const QString& text) override { m_host.showMessage(text); }
    void setMemo2(const QStringList& lines) override { m_host.setMemo2(lines); }
    void notArrived(const QString& text) override { m_host.notArrived(text); }
    void folderUnavailableReason(const QString& reason) override { m_host.folderUnavailableReason(reason); }
    bool checkpoint() override { return m_host.checkpoint(); }

protected:
    TaskHost& m_host;
};

// Remembers a cancel: once the user asked to stop, every later checkpoint says so too, whatever the
// host does with its flag in between.
class CancelLatch : public ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    bool checkpoint() override {
        if (!m_cancelled) m_cancelled = m_host.checkpoint();
        return m_cancelled;
    }
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// Runs a runner's closing steps whether its body ends normally or with an error, then passes the
// error on (the body's first; a closing step's only when the body had none).
template <class Body, class Closing> void RunWithClosingSteps(Body&& body, Closing&& closing) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        closing();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// A host that does nothing and never cancels; for tools and tests that only want the result.
class NullTaskHost : public TaskHost {
public:
    void showProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    void setResultText(const QString& html) override { resultText = html; }
    void setSubtitle(const QString& text) override { subtitle = text; }
    void showMessage(const QString& text) override { messages.push_back(text); }
    void setMemo2(const QStringList& lines) override { memo2 = lines; }
    void notArrived(const QString& text) override { missing.push_back(text); }
    bool checkpoint() override { return false; }

    QString resultText;
    QStringList missing;
    QString subtitle;
    QStringList messages;
    QStringList memo2;
};

} // namespace mrby
