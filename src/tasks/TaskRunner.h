#pragma once

// The one place that turns the wizard's choice of provider and task into a runner call. The wizard's
// Finish button and the unattended run both come through here.

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

#include <functional>

namespace mrby {

class IRDOSession;

enum class TaskOutcome {
    Ran,          // the runner ran to its end (or stopped early because the user cancelled)
    NotAvailable, // the task is not part of this build; the host was told so
    NoTask,       // nothing is selected, so nothing ran
    // The import or export could not open its contacts folder; the host was told. The wizard empties
    // Edit1 and closes, so that the next start asks for the folder again.
    FolderUnavailable,
};

using CloudRunner = std::function<void(const TaskInputs&, TaskHost&, bool isGoogle)>;

// The cloud transfers sit in a layer above the file tasks; whoever can reach them passes them in.
struct CloudRunners {
    CloudRunner transferFromCloud;
    CloudRunner transferToCloud;
};

// Runs the task chosen in `inputs`: for the file providers (0 and 3) by `Tasks` (0 import, 1 export,
// 2 split, 3 combine), for Google (1) and iCloud (2) by `CloudTasks` (0 from the cloud, 1 to it).
// Errors of the runner are passed on to the caller. Import and export work on `session`; a null
// session is one that could not be opened, so their folder is unavailable.
TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, IRDOSession* session,
                    const CloudRunners& cloud = {});
// The same for a caller without a contact store: import and export report themselves unavailable.
TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, const CloudRunners& cloud = {});

} // namespace mrby
