// SIGINT and SIGTERM as a request to quit. A handler rather than a blocked
// mask, because libraries start threads of their own before main whose
// masks we do not control; the handler only writes a byte to a pipe, and a
// watcher thread of its own reads it and calls the program back.
#pragma once

#include <functional>

#include "core/result.h"

namespace zuvod::signals {

// From now on every SIGINT or SIGTERM calls `on_quit` on the watcher thread,
// never inside the handler. Once per process.
Status watch_quit(std::function<void()> on_quit);

}  // namespace zuvod::signals
