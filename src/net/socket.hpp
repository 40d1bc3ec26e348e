// Thin POSIX socket helpers for the network links: an owning descriptor, name resolution
// that keeps numeric addresses away from the resolver, connect with a deadline, the write timeout,
// and waits that a stop request ends.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "pipeline/held_send.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

// An owned socket descriptor; closed when reset, replaced or destroyed.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& o) noexcept : fd_(o.release()) {}
  SocketFd& operator=(SocketFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // A second descriptor for the same socket (its writable half for the slot).
  std::optional<SocketFd> duplicate(int* err = nullptr) const;

 private:
  int fd_ = -1;
};

// Lets a stop request wake a worker from its waits: the request signals an event descriptor
// that every wait polls beside its socket.
class StopWake {
 public:
  explicit StopWake(std::stop_token stop);
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  bool stopped() const { return stop_.stop_requested(); }
  const std::stop_token& token() const { return stop_; }

  enum class Wait { Ready, TimedOut, Stopped };
  // Until `fd` reports one of `events` (or an error or hang-up), `timeout` has passed, or a
  // stop is requested. With fd < 0, only the time and the stop count.
  Wait wait(int fd, short events, std::chrono::milliseconds timeout);
  // A pause; false when a stop ended it.
  bool pause(std::chrono::milliseconds d) { return wait(-1, 0, d) != Wait::Stopped; }

 private:
  std::stop_token stop_;
  SocketFd event_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Same address and port (IPv4 or IPv6).
bool same_endpoint(const SockAddr& a, const sockaddr* b, socklen_t blen);

// "{message} (os error {code})", the form every platform error takes in our texts.
using ::velkor::os_error_text;

struct Resolved {
  std::vector<SockAddr> addrs;
  std::optional<std::string> error;  // set when the lookup itself failed
};

// Resolves host and port. A numeric address never reaches the resolver. With a limit, or
// with a stop token that can be stopped, a name lookup runs on its own thread; one that takes
// longer than the limit, or is still running when the stop is requested, is given up (it
// finishes there) and reported as a failed lookup.
Resolved resolve_host(const std::string& host, std::uint16_t port, int socktype,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt, std::stop_token stop = {});

// Connects a new stream socket to one address before `deadline` (or until `wake`'s stop). On
// failure, `error` holds the text of what went wrong.
std::optional<SocketFd> connect_before(const SockAddr& addr, std::chrono::steady_clock::time_point deadline,
                                       std::string& error, StopWake* wake = nullptr);

void set_nodelay(int fd);
void set_write_timeout(int fd, std::chrono::milliseconds t);
bool set_nonblocking(int fd, bool on);

// How a watched send ended.
struct SocketWrite {
  std::size_t taken = 0;  // bytes the socket took (some may not have reached the peer yet)
  int err = 0;            // the errno of a failed send
  bool stalled = false;   // the peer took nothing for the whole stall limit
  bool cut = false;       // the watch's cut ended it
};
// Writes every byte without blocking the descriptor: while the peer takes nothing it waits on
// the watch (telling it of each wait with the bytes taken so far), and gives up once nothing
// was taken for `stall_limit` in a row.
SocketWrite send_watched(int fd, std::span<const std::uint8_t> bytes, const WriteWatch& watch,
                         std::chrono::milliseconds stall_limit);
// Bytes the socket took that it has not sent yet.
std::size_t unsent_bytes(int fd);
// A close of the socket then resets the connection, dropping what it still holds.
void drop_unsent_on_close(int fd);
// A send whose peer took nothing for `waited`, in the program's words.
std::string peer_write_timeout_text(std::chrono::milliseconds waited);

}  // namespace velkor
