/*
 * Turns the provider and task chosen in TaskInputs into one runner call and reports the result as
 * a TaskOutcome. Both public RunTask overloads go through runTask and differ only in whether a
 * contact store is present. Without a store, import and export end in notAvailable. File providers
 * dispatch on Tasks, Google and iCloud on CloudTasks, and a None selection at either level gives
 * NoTask. Cloud transfers run only through the callbacks passed in CloudRunners, and an empty
 * callback is reported to the host as not available.
 */
#include "tasks/TaskRunner.h"

#include "tasks/ImportExport.h"
#include "tasks/SplitCombine.h"

namespace mrby {
namespace {

// A task whose runner is not in this build says so instead of pretending to run.
TaskOutcome notAvailable(TaskHost& host, const QString& what) {
    const QString text = what + QStringLiteral(" is not available in this build.");
    host.showMessage(text);
    // Only the part built from `what` is HTML-escaped for the result; the fixed prefix goes in as
    // it stands.
    ShowTaskResult(host, QStringLiteral("Nothing was done: ") + text.toHtmlEscaped());
    return TaskOutcome::NotAvailable;
}

TaskOutcome storeTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session, bool haveStore,
                      bool isImport) {
    if (!haveStore)
        return notAvailable(host, isImport ? QStringLiteral("Importing vCard files to Outlook contacts")
                                           : QStringLiteral("Exporting Outlook contacts to vCard files"));
    const FileTaskResult result =
        isImport ? ImportVCardFiles(inputs, host, session) : ExportVCardFiles(inputs, host, session);
    // folderOpened false means the runner could not open the contacts folder, so the caller gets
    // FolderUnavailable instead of Ran.
    return result.folderOpened ? TaskOutcome::Ran : TaskOutcome::FolderUnavailable;
}

TaskOutcome runCloud(const CloudRunner& runner, const TaskInputs& inputs, TaskHost& host, bool isGoogle,
                     bool fromCloud) {
    if (runner) {
        // A set runner always counts as Ran; anything it throws goes straight to the caller.
        runner(inputs, host, isGoogle);
        return TaskOutcome::Ran;
    }
    const QString cloud = isGoogle ? QStringLiteral("Google") : QStringLiteral("iCloud");
    return notAvailable(host, fromCloud
                                  ? QStringLiteral("Transferring contacts from %1 to Outlook").arg(cloud)
                                  : QStringLiteral("Transferring contacts from Outlook to %1").arg(cloud));
}

TaskOutcome runTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session, bool haveStore,
                    const CloudRunners& cloud) {
    switch (inputs.Providers) {
    case Provider::VCardFiles:
    case Provider::SplitCombine:
        switch (inputs.Tasks) {
        case FileTask::Import:
            return storeTask(inputs, host, session, haveStore, true);
        case FileTask::Export:
            return storeTask(inputs, host, session, haveStore, false);
        case FileTask::Split:
            RunSplitTask(inputs, host);
            return TaskOutcome::Ran;
        case FileTask::Combine:
            RunCombineTask(inputs, host);
            return TaskOutcome::Ran;
        case FileTask::None:
            break;
        }
        // A file provider with FileTask::None, or any value the switch does not name, ends here.
        return TaskOutcome::NoTask;
    case Provider::Google:
    case Provider::ICloud: {
        const bool isGoogle = inputs.Providers == Provider::Google;
        switch (inputs.CloudTasks) {
        case CloudTask::FromCloud:
            return runCloud(cloud.transferFromCloud, inputs, host, isGoogle, true);
        case CloudTask::ToCloud:
            return runCloud(cloud.transferToCloud, inputs, host, isGoogle, false);
        case CloudTask::None:
            break;
        }
        return TaskOutcome::NoTask;
    }
    case Provider::None:
        break;
    }
    return TaskOutcome::NoTask;
}

} // namespace

TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session,
                    const CloudRunners& cloud) {
    // haveStore is true whatever `session` holds, so import and export still run when it is null.
    return runTask(inputs, host, session, true, cloud);
}

TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, const CloudRunners& cloud) {
    return runTask(inputs, host, nullptr, false, cloud);
}

} // namespace mrby
