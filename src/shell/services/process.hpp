// Process control: restarting the program in place.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkor::shell {

// The executable's path; still the right file after an update renamed a new one over it.
std::string self_exe_path();
// The program's arguments as it was started (from /proc/self/cmdline).
std::vector<std::string> self_arguments();

// Runs before the new image replaces this one (the shell closes its window here).
void set_before_restart(std::function<void()> hook);

// Replaces the process with a fresh start of the executable with the same arguments, after a
// short pause so that the answer reaches the page. Returns at once. With the test setting
// VELKOR_TEST_RESTART_LOG=<file> it appends the command line to that file instead.
void schedule_restart();

}  // namespace velkor::shell
