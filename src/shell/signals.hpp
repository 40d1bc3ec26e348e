// Process-wide signal setup. SIGPIPE is ignored (a write to a page that went away must not
// end the program); SIGINT and SIGTERM end the program with exit code 0.
#pragma once

#include <functional>

namespace velkor::shell {

// Call before any thread starts: ignores SIGPIPE and blocks SIGINT/SIGTERM so that only the
// watcher of start_signal_watcher receives them.
void prepare_process_signals();

// Starts a detached thread that waits for SIGINT or SIGTERM and then calls `on_signal`.
void start_signal_watcher(std::function<void(int)> on_signal);

}  // namespace velkor::shell
