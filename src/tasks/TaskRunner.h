#pragma once

// The one place that turns the wizard's choice of provider and task into a runner call. The wizard's
// Finish button and the unattended run both come through here.

#include <QStringList> // TaskHost.h needs it before itself

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

#include <functional>

namespace mrby {

enum class TaskOutcome {
    Ran,          // the runner ran to its end (or stopped early because the user cancelled)
    NotAvailable, // the task is not part of this build; the host was told so
    NoTask,       // nothing is selected, so nothing ran
};

using CloudRunner = std::function<void(const TaskInputs&, TaskHost&, bool isGoogle)>;

// The cloud transfers sit in a layer above the file tasks; whoever can reach them passes them in.
struct CloudRunners {
    CloudRunner transferFromCloud;
    CloudRunner transferToCloud;
};

// Runs the task chosen in `inputs`: for the file providers (0 and 3) by `Tasks` (0 import, 1 export,
// 2 split, 3 combine), for Google (1) and iCloud (2) by `CloudTasks` (0 from the cloud, 1 to it).
// Errors of the runner are passed on to the caller.
TaskOutcome RunTask(const TaskInputs& inputs, TaskHost& host, const CloudRunners& cloud = {});

} // namespace mrby
