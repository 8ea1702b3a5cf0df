/*
 * Implements TaskHost by forwarding progress, page 5 texts and messages to TMainForm's widgets. It
 * also lets events run during long tasks and reports the form's Cancel flag back to the task.
 */
#include "shell/gui/GuiTaskHost.h"

#include "shell/gui/MainForm.h"
#include "shell/gui/Widgets.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>

namespace mrby {

void GuiTaskHost::showProgress(int maximum) {
    QProgressBar* bar = m_form.progressBar();
    // A negative maximum is clamped, giving a 0..0 range.
    bar->setRange(0, qMax(0, maximum));
    bar->setValue(0);
    bar->show();
}

void GuiTaskHost::stepProgress() {
    QProgressBar* bar = m_form.progressBar();
    // Steps stop at the maximum. With maximum 3, four calls give 1, 2, 3, 3.
    if (bar->value() < bar->maximum()) bar->setValue(bar->value() + 1);
}

void GuiTaskHost::hideProgress() {
    m_form.progressBar()->hide();
}

void GuiTaskHost::setResultText(const QString& html) {
    m_form.page5Text()->setCaption(html);
}

void GuiTaskHost::setSubtitle(const QString& text) {
    m_form.setPageSubtitle(TMainForm::kPageCount - 1, text);
}

void GuiTaskHost::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppName, text, QMessageBox::Ok, &m_form);
    box.setObjectName(QStringLiteral("TaskMessage"));
    box.exec();
}

void GuiTaskHost::setMemo2(const QStringList& lines) {
    m_form.setMemo2Lines(lines);
}

bool GuiTaskHost::checkpoint() {
    // The timer is invalid before the first call, so that call always processes events. With calls
    // at 0, 5 and 19 ms, only the first one processes events; a call at 20 ms processes them again
    // and restarts the timer.
    if (!m_sinceEvents.isValid() || m_sinceEvents.elapsed() >= kEventInterval) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_sinceEvents.start();
    }
    return m_form.Cancel;
}

} // namespace mrby
