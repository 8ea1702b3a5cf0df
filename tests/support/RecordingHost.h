#pragma once

// A task host that remembers what a runner shows of its progress, and can ask it to cancel.

#include "tasks/TaskHost.h"

#include <functional>

namespace mrby::test {

class RecordingHost : public NullTaskHost {
public:
    void showProgress(int maximum) override {
        progressMaximum = maximum;
        progressShown = true;
    }
    void stepProgress() override { ++steps; }
    void hideProgress() override { progressShown = false; }
    // Cancels from the cancelAt-th checkpoint on (when cancelAt is set), or once cancelWhen says so.
    bool checkpoint() override {
        ++checkpoints;
        return (cancelAt > 0 && checkpoints >= cancelAt) || (cancelWhen && cancelWhen());
    }

    int progressMaximum = -1;
    bool progressShown = false;
    int steps = 0;
    int checkpoints = 0;
    int cancelAt = 0;
    std::function<bool()> cancelWhen;
};

} // namespace mrby::test
