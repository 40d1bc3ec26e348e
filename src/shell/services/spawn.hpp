// Running desktop helpers (zenity, xdg-open) by argument list: no shell ever sees the text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkor::shell {

struct ProcessResult {
  bool started = false;
  int exit_code = -1;  // -1 when ended by a signal or not started
  std::string out;     // standard output, at most 1 MiB
  std::string err;     // standard error, at most 64 KiB
  std::string error;   // why it did not start
};

// Searches PATH for `program` (a name without '/'); nullopt when not found.
std::optional<std::string> find_in_path(const std::string& program);

// Runs argv[0] (looked up in PATH) with the arguments, stdin from `input` (or /dev/null),
// and waits for it to end. Blocks: call it off the caller's thread.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string* input = nullptr);

// Starts the program and does not wait (a reaper thread collects it). False when it did not start.
bool start_process(const std::vector<std::string>& argv, std::string* error = nullptr);

}  // namespace velkor::shell
