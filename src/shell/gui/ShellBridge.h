#pragma once

// What the window asks of the layers below it: the settings, the logs, the web addresses and the task
// runners. Keeping the calls in one place keeps the widgets free of storage details.

#include <QStringList> // before TaskHost.h, which uses it

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

#include <QString>
#include <exception>

class QWidget;

namespace mrby::gui {

enum class WebPage { Product, Help, Maker, Jvcl };

// The error handler for anything that leaves an event handler or a task runner: written to the
// program's error log, nothing shown, the program carries on.
void reportUnhandled(const std::exception& e);
void reportUnhandled(const QString& message);

// Runs an event handler's body; an error leaving it goes to reportUnhandled. Returns false then.
template <class F> bool guarded(F&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        reportUnhandled(e);
    } catch (...) {
        reportUnhandled(QStringLiteral("Unknown error"));
    }
    return false;
}

// Prepares the user data folder with its settings and log files; called once at start-up.
void setUpUserFiles();

// The wizard values kept between runs. restore fills only the stored fields of values.
void restoreStoredValues(TaskInputs& values);
void storeStoredValues(const TaskInputs& values);
// The window's position, kept with the stored values; false when none is stored.
bool restorePlacement(QWidget* window);
void storePlacement(const QWidget* window);

// Single stored values under the window's path ("FolderEntryID", "FolderStoreID", "SQLFilter").
QString storedValue(const QString& key);
void setStoredValue(const QString& key, const QString& value);

QString webAddress(WebPage page);
QString programVersion();

// Hands the error report to the desktop's mail program; parent is the window messages belong to.
void sendErrorReport(QWidget* parent, const QString& officeVersion);

void runTask(const TaskInputs& inputs, TaskHost& host);

} // namespace mrby::gui
