#include "shell/instance_door.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/panic.hpp"

namespace velkor::shell {
namespace {

constexpr std::string_view kShowMain = "show-main";
constexpr std::string_view kOpened = "opened", kRaised = "raised", kFailed = "failed ";
// The longest line either side reads: a request, or a reply with its reason.
constexpr std::size_t kMaxLine = 1024;

std::filesystem::path door_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "velkor-rezu";
  return std::filesystem::path("/tmp") / ("velkor-rezu-" + std::to_string(::geteuid()));
}

// A real folder (not a link) of this user's that nobody else may enter or write in.
bool folder_is_own(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool socket_is_own(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool peer_is_self(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof at.sun_path) return std::nullopt;
  std::memcpy(at.sun_path, path.c_str(), path.native().size() + 1);
  return at;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One line without its newline; nullopt on a timeout, an end before it, or a longer line.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < kMaxLine) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// lib/fd_write.hpp's write_all, but by send with MSG_NOSIGNAL: a peer that went away is a
// failed answer, not a SIGPIPE, also in a process that has not ignored the signal (its tests).
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reply_line(const ShowReply& r) {
  switch (r.kind) {
    case ShowReply::Kind::Opened:
      return std::string(kOpened) + "\n";
    case ShowReply::Kind::Raised:
      return std::string(kRaised) + "\n";
    case ShowReply::Kind::Failed:
      break;
  }
  std::string reason = r.reason.substr(0, kMaxLine / 2);
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return std::string(kFailed) + reason + "\n";
}

ShowReply read_reply(std::string_view line) {
  if (line == kOpened) return {ShowReply::Kind::Opened, {}};
  if (line == kRaised) return {ShowReply::Kind::Raised, {}};
  if (line.starts_with(kFailed)) return {ShowReply::Kind::Failed, std::string(line.substr(kFailed.size()))};
  return {ShowReply::Kind::Failed, "the running program gave an answer this one does not know"};
}

// Whether a program answers at the socket (else it was left by one that is gone).
bool answers(const sockaddr_un& at) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::filesystem::path instance_socket_path(std::uint16_t port) {
  return door_folder() / ("instance-" + std::to_string(port) + ".sock");
}

struct InstanceDoor::Impl {
  int fd = -1;
  std::filesystem::path path;
  std::function<ShowReply()> show_main;

  void serve(int c) const {
    if (!peer_is_self(c)) return;  // another user's: nothing is read from it
    set_timeouts(c, std::chrono::seconds(2));
    const std::optional<std::string> request = read_line(c);
    if (!request || *request != kShowMain) return;
    write_all(c, reply_line(show_main()));
  }
};

InstanceDoor::InstanceDoor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceDoor::~InstanceDoor() {
  ::unlink(impl_->path.c_str());
  // The door's thread leaves its accept and closes the socket.
  ::shutdown(impl_->fd, SHUT_RDWR);
}

std::unique_ptr<InstanceDoor> InstanceDoor::open(std::uint16_t port, std::function<ShowReply()> show_main,
                                                 std::string* why) {
  const std::filesystem::path dir = door_folder();
  ::mkdir(dir.c_str(), 0700);
  if (!folder_is_own(dir)) {
    *why = dir.string() + " is not a folder of this user's that only this user may enter";
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->path = instance_socket_path(port);
  impl->show_main = std::move(show_main);
  const std::optional<sockaddr_un> at = address_of(impl->path);
  if (!at) {
    *why = impl->path.string() + " is too long for a socket's name";
    return nullptr;
  }
  struct stat st {};
  if (::lstat(impl->path.c_str(), &st) == 0) {
    // One left by a program that was killed goes; one that answers is another program's.
    if (!socket_is_own(impl->path) || answers(*at)) {
      *why = impl->path.string() + " is in use";
      return nullptr;
    }
    ::unlink(impl->path.c_str());
  }
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0 || ::bind(impl->fd, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0 ||
      ::chmod(impl->path.c_str(), 0600) != 0 || ::listen(impl->fd, 8) != 0) {
    *why = impl->path.string() + ": " + std::strerror(errno);
    if (impl->fd >= 0) ::close(impl->fd);
    return nullptr;
  }
  spawn_detached(std::string("instance-door"), [impl]() {
    for (;;) {
      const int c = ::accept4(impl->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // shut by the door's end
      }
      impl->serve(c);
      ::close(c);
    }
    ::close(impl->fd);
  });
  return std::unique_ptr<InstanceDoor>(new InstanceDoor(std::move(impl)));
}

std::optional<ShowReply> ask_running_program(std::uint16_t port, std::chrono::milliseconds limit) {
  const std::filesystem::path path = instance_socket_path(port);
  const std::optional<sockaddr_un> at = address_of(path);
  if (!folder_is_own(door_folder()) || !socket_is_own(path) || !at) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<ShowReply> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) == 0 && peer_is_self(fd)) {
    set_timeouts(fd, limit);
    const std::optional<std::string> line = write_all(fd, std::string(kShowMain) + "\n") ? read_line(fd) : std::nullopt;
    reply = line ? read_reply(*line) : ShowReply{ShowReply::Kind::Failed, "the running program did not answer"};
  }
  ::close(fd);
  return reply;
}

}  // namespace velkor::shell
