#pragma once

#include "shell/Logs.h"

#include <exception>

namespace mrby {

// Runs an event handler's body. Qt cannot carry an exception through its event loop, so an error that
// leaves the handler goes to the program's error handler (logged, nothing shown) and the program
// carries on. Returns false when the body failed.
template <class F> bool guarded(F&& body) {
    try {
        body();
        return true;
    } catch (...) {
        aAppEventsException(std::current_exception());
    }
    return false;
}

} // namespace mrby
