/*
 * Gives the network code sockets whose waits can be ended early. A stop request writes to an event
 * descriptor polled beside the socket, while a name lookup watches the stop token itself.
 * Connecting takes one address and a non-blocking socket, waits until the deadline, and hands the
 * socket back in blocking mode. Sending waits through the caller's watch instead and measures how
 * long the peer took nothing, not the total time. Failures come back as texts or errno values in
 * the results.
 */
#include "net/socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace velkor {

// Closes the held descriptor before storing the new number, so fd must not be the one already
// held.
void SocketFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::optional<SocketFd> SocketFd::duplicate(int* err) const {
  // Close-on-exec is set in the same call, so a program started by another thread cannot inherit
  // the copy. Both descriptors name one socket: O_NONBLOCK and options set through either hold for
  // both, and the connection stays up until both are closed.
  int d = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (d < 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return SocketFd(d);
}

// The callback carries the number of event_, so the descriptor must outlive it. Members are
// destroyed in reverse order of declaration: on_stop_ goes first and waits for a callback running
// on another thread, and only then is event_ closed. If the stop was requested earlier, emplace
// runs the callback at once.
StopWake::StopWake(std::stop_token stop) : stop_(std::move(stop)), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (event_) {
    on_stop_.emplace(stop_, std::function<void()>([fd = event_.get()] {
                       const std::uint64_t one = 1;
                       (void)!::write(fd, &one, sizeof one);
                     }));
  }
}

StopWake::Wait StopWake::wait(int fd, short events, std::chrono::milliseconds timeout) {
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The event descriptor stays readable once signalled: every later wait ends here.
    if (stopped()) return Wait::Stopped;
    // Rounded up: with 0.4 ms left it still waits 1 ms instead of reporting a time-out before the
    // deadline.
    auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    // Without an event descriptor (none could be made), a stop is seen within 100 ms.
    if (!event_) left = std::min(left, milliseconds(100));
    pollfd p[2];
    nfds_t n = 0;
    if (fd >= 0) p[n++] = pollfd{fd, events, 0};
    if (event_) p[n++] = pollfd{event_.get(), POLLIN, 0};
    const int r = ::poll(p, n, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR && fd >= 0) return Wait::Ready;  // the socket's next call tells
    // p[0] is the socket only when fd >= 0. A wake by the event descriptor alone goes round to the
    // stopped() check, and a poll time-out to the deadline check.
    if (r > 0 && fd >= 0 && p[0].revents != 0) return Wait::Ready;
  }
}

// Compares family, port and address bytes, not whole structures, whose padding and IPv6 flow label
// may differ for the same endpoint. An IPv4 address and its IPv4-mapped IPv6 form count as
// different.
bool same_endpoint(const SockAddr& a, const sockaddr* b, socklen_t blen) {
  if (!b || a.family() != b->sa_family) return false;
  if (a.family() == AF_INET && blen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
    auto* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a.family() == AF_INET6 && blen >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    auto* y = reinterpret_cast<const sockaddr_in6*>(b);
    return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return false;
}

namespace {

Resolved run_getaddrinfo(const std::string& host, std::uint16_t port, int socktype, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  Resolved out;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // For EAI_SYSTEM the cause is in errno, read before another call can change it.
    std::string detail = rc == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(rc));
    out.error = "failed to lookup address information: " + detail;
    return out;
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (!p->ai_addr || p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SockAddr a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.len = p->ai_addrlen;
    out.addrs.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

// Held by a shared_ptr on both sides, so a lookup that outlives its caller still has somewhere to
// write. m guards done and result, and result counts only once done is true.
struct PendingLookup {
  std::mutex m;
  std::condition_variable_any cv;
  bool done = false;
  Resolved result;
};

}  // namespace

Resolved resolve_host(const std::string& host, std::uint16_t port, int socktype,
                      std::optional<std::chrono::milliseconds> limit, std::stop_token stop) {
  // A host text with a NUL cannot name anything.
  if (host.find('\0') != std::string::npos) {
    Resolved r;
    r.error = "failed to lookup address information: " + std::string(::gai_strerror(EAI_NONAME));
    return r;
  }
  Resolved numeric = run_getaddrinfo(host, port, socktype, AI_NUMERICHOST);
  if (!numeric.error) return numeric;
  if (!limit && !stop.stop_possible()) return run_getaddrinfo(host, port, socktype, 0);

  auto pending = std::make_shared<PendingLookup>();
  try {
    // Captured by value: the detached thread may outlive this call and its arguments.
    std::thread([pending, host, port, socktype] {
      Resolved r = run_getaddrinfo(host, port, socktype, 0);
      std::lock_guard lk(pending->m);
      pending->result = std::move(r);
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the lookup runs here, where neither limit nor stop can cut it
    // short.
    return run_getaddrinfo(host, port, socktype, 0);
  }
  std::unique_lock lk(pending->m);
  const auto done = [&] { return pending->done; };
  // Both waits return the value of done, not why they woke, so a result that arrives just as the
  // limit passes is still used.
  const bool finished = limit ? pending->cv.wait_for(lk, stop, *limit, done) : pending->cv.wait(lk, stop, done);
  if (!finished) {
    Resolved r;
    r.error = "failed to lookup address information: " + std::string(::gai_strerror(EAI_AGAIN));
    return r;
  }
  return std::move(pending->result);
}

std::optional<SocketFd> connect_before(const SockAddr& addr, std::chrono::steady_clock::time_point deadline,
                                       std::string& error, StopWake* wake) {
  SocketFd s(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  int rc;
  do {
    rc = ::connect(s.get(), addr.get(), addr.len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) {
      error = os_error_text(errno);
      return std::nullopt;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "connection timed out";
        return std::nullopt;
      }
      if (wake) {
        const StopWake::Wait w = wake->wait(s.get(), POLLOUT, left);
        if (w == StopWake::Wait::Stopped) {
          error = "connection timed out";  // never shown: the stopped worker ends without a word
          return std::nullopt;
        }
        if (w == StopWake::Wait::TimedOut) continue;  // the deadline check above ends the wait
        break;
      }
      pollfd p{s.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = os_error_text(errno);
        return std::nullopt;
      }
      if (n == 0) continue;  // the deadline check above ends the wait
      break;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the errno of the failure, such as ECONNREFUSED.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) {
      error = os_error_text(soerr);
      return std::nullopt;
    }
  }
  // O_NONBLOCK was needed only to put a deadline on connect. Callers that must not block
  // afterwards pass MSG_DONTWAIT for each call.
  set_nonblocking(s.get(), false);
  return s;
}

void set_nodelay(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {
void set_timeout(int fd, int opt, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}
}  // namespace

void set_write_timeout(int fd, std::chrono::milliseconds t) { set_timeout(fd, SO_SNDTIMEO, t); }

bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

SocketWrite send_watched(int fd, std::span<const std::uint8_t> bytes, const WriteWatch& watch,
                         std::chrono::milliseconds stall_limit) {
  using Clock = std::chrono::steady_clock;
  SocketWrite w;
  auto stall_end = Clock::now() + stall_limit;
  while (w.taken < bytes.size()) {
    // MSG_NOSIGNAL: a peer that went away is an error text, not a process-wide SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + w.taken, bytes.size() - w.taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      w.taken += static_cast<std::size_t>(n);
      // Progress restarts the limit. With 1000 ms, a peer that takes a few bytes every 900 ms
      // never stalls, however long the whole send lasts.
      stall_end = Clock::now() + stall_limit;
      continue;
    }
    if (n == 0) {
      w.err = EPIPE;
      return w;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      w.err = errno;
      return w;
    }
    if (watch.waiting) watch.waiting(w.taken);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(stall_end - Clock::now());
    if (left.count() <= 0) {
      w.stalled = true;
      return w;
    }
    if (watch.wait(fd, POLLOUT, left) == WriteWatch::Wait::Cut) {
      w.cut = true;
      return w;
    }
  }
  return w;
}

std::size_t unsent_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQNSD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

void drop_unsent_on_close(int fd) {
  // Linger switched on with zero seconds is what turns the close into a reset. It is set on the
  // socket, so it acts when the last descriptor for it closes.
  const linger hard{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

std::string peer_write_timeout_text(std::chrono::milliseconds waited) {
  return "写入超时：对端 " + std::to_string(waited.count()) + " ms 内未接收数据";
}

}  // namespace velkor
