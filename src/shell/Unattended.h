#pragma once

// The unattended run: "-x" and up to seven positional arguments run one file task without any window
// and end the program.
//
//   Mrby -x [task] [folder entry ID] [folder store ID] [Windows folder or file] [option] [one file] [filter]
//
// Arguments are numbered from 1, "-x" being argument 1. An argument is given when it is present, not
// empty and not exactly "-1". The stored wizard values are restored first, the arguments override
// them, and the values are stored again at the end for the next run.

#include "tasks/TaskInputs.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace mrby {

class Settings;

// Exit status of the unattended run.
enum UnattendedExit {
    UnattendedSucceeded = 0,
    UnattendedFailed = 1, // an argument that is not a number or Boolean, or an error of the task
    UnattendedNotRun = 2, // no task selected, or a task that is not available in this build
    // The task ran to its end, but some contacts or files did not arrive; each was named with its
    // reason on standard error and in the error log.
    UnattendedIncomplete = 3,
};

// Applies arguments 2 to 8 to `values` (restored from the settings before). `arguments` is the whole
// command line as the application sees it: [0] the program, [1] "-x", [2] argument 2 and so on.
// Argument 3 is stored at once as "FolderEntryID" (and argument 4 as "FolderStoreID") in `settings`.
// Throws ConversionError for a task or option that is not a whole number and a one-file argument
// that is not a Boolean.
void ApplyUnattendedArguments(const QStringList& arguments, TaskInputs& values, Settings& settings,
                              const QDateTime& now);

// A number (zero is false, any other number true) or "true"/"false" in any letter case.
bool ReadCommandLineBoolean(const QString& text);

struct UnattendedEnvironment {
    QString userDataFolder;                      // where config.xml and the logs are
    std::function<void(const QString&)> message; // a message for the user (standard error)
    QDateTime now;                               // the moment the run starts
};

// The whole run in the given environment; returns the exit status.
int RunUnattended(const QStringList& arguments, const UnattendedEnvironment& environment);

// The whole run for the program's main: the user data folder of the user, messages to standard
// error. `arguments` as in ApplyUnattendedArguments.
int RunUnattendedMain(const QStringList& arguments);
// The same from main's own arguments; makes the (window-less) application object itself.
int RunUnattendedMain(int argc, char** argv);

} // namespace mrby
