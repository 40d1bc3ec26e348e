// The running program's door for a later start of it on the same port: a Unix socket in a
// folder only the user can enter, through which that start asks the running program to show
// its main window (open it again, or bring it to the front) instead of being refused. Only the
// same user gets through: the folder must be the user's own and shut to everyone else (0700,
// checked, never followed through a link), and the peer's user id is checked on every
// connection. No other route: the program's TCP port stays for its pages alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor::shell {

// What the running program did when asked.
struct ShowReply {
  enum class Kind { Opened, Raised, Failed };
  Kind kind = Kind::Failed;
  std::string reason;  // Failed only
};

// The door's socket for the program on `port`: under $XDG_RUNTIME_DIR/velkor-rezu, else
// /tmp/velkor-rezu-<uid>.
std::filesystem::path instance_socket_path(std::uint16_t port);

class InstanceDoor {
 public:
  // Opens the door; `show_main` runs on the door's own thread, one request at a time. Nullptr
  // (with `why` set) where no folder of the user's own could be had or the socket not bound.
  static std::unique_ptr<InstanceDoor> open(std::uint16_t port, std::function<ShowReply()> show_main, std::string* why);
  ~InstanceDoor();
  InstanceDoor(const InstanceDoor&) = delete;
  InstanceDoor& operator=(const InstanceDoor&) = delete;

 private:
  struct Impl;
  explicit InstanceDoor(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Asks the program running on `port` to show its main window; nullopt when no program of this
// user's answers there (none runs, it shows no window of its own, or the folder is not safe).
std::optional<ShowReply> ask_running_program(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace velkor::shell
