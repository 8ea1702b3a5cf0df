#include "tasks/TaskRunner.h"

#include "tasks/ImportExport.h"
#include "tasks/SplitCombine.h"

namespace mrby {
namespace {

// A task whose runner is not in this build says so instead of pretending to run.
TaskOutcome notAvailable(TaskHost& host, const QString& what) {
    const QString text = what + QStringLiteral(" is not available in this build.");
    host.showMessage(text);
    host.setSubtitle(QStringLiteral("Completing Marrowby Wizard"));
    host.setResultText(QStringLiteral("Nothing was done: ") + text.toHtmlEscaped() +
                       QStringLiteral("<p>Click Finish to exit the Wizard."));
    return TaskOutcome::NotAvailable;
}

TaskOutcome storeTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session, bool haveStore,
                      bool isImport) {
    if (!haveStore)
        return notAvailable(host, isImport ? QStringLiteral("Importing vCard files to Outlook contacts")
                                           : QStringLiteral("Exporting Outlook contacts to vCard files"));
    const FileTaskResult result =
        isImport ? ImportVCardFiles(inputs, host, session) : ExportVCardFiles(inputs, host, session);
    return result.folderOpened ? TaskOutcome::Ran : TaskOutcome::FolderUnavailable;
}

TaskOutcome runCloud(const CloudRunner& runner, const TaskInputs& inputs, TaskHost& host, bool isGoogle,
                     bool fromCloud) {
    if (runner) {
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
    case 0:
    case 3:
        switch (inputs.Tasks) {
        case 0:
            return storeTask(inputs, host, session, haveStore, true);
        case 1:
            return storeTask(inputs, host, session, haveStore, false);
        case 2:
            RunSplitTask(inputs, host);
            return TaskOutcome::Ran;
        case 3:
            RunCombineTask(inputs, host);
            return TaskOutcome::Ran;
        default:
            return TaskOutcome::NoTask;
        }
    case 1:
    case 2: {
        const bool isGoogle = inputs.Providers == 1;
        switch (inputs.CloudTasks) {
        case 0:
            return runCloud(cloud.transferFromCloud, inputs, host, isGoogle, true);
        case 1:
            return runCloud(cloud.transferToCloud, inputs, host, isGoogle, false);
        default:
            return TaskOutcome::NoTask;
        }
    }
    default:
        return TaskOutcome::NoTask;
    }
}

} // namespace

TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session,
                    const CloudRunners& cloud) {
    return runTask(inputs, host, session, true, cloud);
}

TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, const CloudRunners& cloud) {
    return runTask(inputs, host, nullptr, false, cloud);
}

} // namespace mrby
