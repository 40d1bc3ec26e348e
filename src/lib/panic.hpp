// Fatal errors: the panic log, a panic helper, thread entry wrappers and assertions.
//
// A fatal error is a panic() of our own, a failed VK_ASSERT or an exception that escapes a
// thread body. Each one appends two records to "velkor-rezu-panic.log" in the temporary
// directory; nothing goes to standard error. The failing thread then unwinds, and locks it
// held stay marked broken (see sync.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

namespace velkor {

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Thrown by panic() after the log was written; carries the message for task-failure texts.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message) : std::runtime_error(message) {}
};

// The log's path: $TMPDIR or /tmp, joined with the log's file name.
std::filesystem::path panic_log_path();

// Appends the two records. `message` is empty for a payload that is not text.
void write_panic_log(const std::optional<PanicLocation>& location, const std::optional<std::string>& message);

// Logs and throws PanicError.
[[noreturn]] void panic(const std::string& message, std::source_location loc = std::source_location::current());

#define VK_ASSERT(cond)                                       \
  do {                                                        \
    if (!(cond)) ::velkor::panic("assertion failed: " #cond); \
  } while (0)

// The current thread's name as the log writes it; nullopt for an unnamed thread.
std::optional<std::string> current_thread_name();
void set_current_thread_name(std::optional<std::string> name);

// Quoted debug form: backslash, double quote and control characters escaped.
std::string debug_quote(std::string_view text);

// Installs the hook for exceptions that escape anything (std::terminate) and names the
// calling thread "main".
void install_panic_hook();

// Runs `body` as a thread body: a PanicError is already logged; any other exception is
// logged here with `loc` as its place. Returns true when the body ended normally.
bool run_guarded(const std::function<void()>& body, std::source_location loc = std::source_location::current());

// A detached thread whose fatal errors are logged and end only that thread.
void spawn_detached(std::optional<std::string> name, std::function<void()> body,
                    std::source_location loc = std::source_location::current());

// A joinable thread with a given stack size; the result says whether its body failed.
// Throws PanicError("unable to create thread with ...") when the thread cannot start.
bool run_on_thread_with_stack(std::optional<std::string> name, std::size_t stack_bytes,
                              const std::function<void()>& body,
                              std::source_location loc = std::source_location::current());

std::uint64_t panic_timestamp_ms();

}  // namespace velkor
