/*
 * Connects the window to the layers below in the simplest form. Unhandled errors go as one line to
 * standard error, stored values live in a hash for the life of the process, and tasks go straight
 * to RunTask. The remaining calls do nothing or return false or an empty string.
 */
#include "shell/gui/ShellBridge.h"

#include "platform/Errors.h"
#include "tasks/TaskRunner.h"

#include <QHash>
#include <QWidget>
#include <cstdio>

// TEMPORARY: placeholders until the settings, logs and runners of the shell layer are in the tree.
namespace mrby::gui {
namespace {
QHash<QString, QString>& values() {
    static QHash<QString, QString> v;
    return v;
}
} // namespace

void reportUnhandled(const std::exception& e) {
    // Our own Error gives its message. Any other exception gives what(), read as UTF-8.
    if (auto* err = dynamic_cast<const Error*>(&e))
        reportUnhandled(err->message());
    else
        reportUnhandled(QString::fromUtf8(e.what()));
}
void reportUnhandled(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
}
void setUpUserFiles() {}
void restoreStoredValues(TaskInputs&) {}
void storeStoredValues(const TaskInputs&) {}
bool restorePlacement(QWidget*) {
    return false;
}
void storePlacement(const QWidget*) {}
QString storedValue(const QString& key) {
    // A key never set gives an empty string. Values are kept only until the program ends.
    return values().value(key);
}
void setStoredValue(const QString& key, const QString& value) {
    values().insert(key, value);
}
QString webAddress(WebPage) {
    return QString();
}
QString programVersion() {
    return QStringLiteral(MRBY_VERSION);
}
void sendErrorReport(QWidget*, const QString&) {}
void runTask(const TaskInputs& inputs, TaskHost& host) {
    RunTask(inputs, host);
}

} // namespace mrby::gui
