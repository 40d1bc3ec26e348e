/*
 * Runs the loops that keep a link open and move its bytes into an RxBatch. The worker thread alone
 * reads a connection; for writing, a duplicate descriptor is published in the slot of
 * link.sockets, under its lock. The client loop resolves, connects, publishes, reads until the
 * connection ends, withdraws the writer and starts again after a pause. The server loop alternates
 * between one accept and one bounded read, and the UDP loop takes one datagram per turn. After a
 * stop request the workers leave the slot alone, apart from a lock already taken, and return
 * without a final status.
 */
#include "net/workers.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "busevt/link_status.hpp"
#include "lib/panic.hpp"
#include "lib/worker_thread.hpp"

namespace velkor {

using Clock = RxBatch::Clock;
using std::chrono::milliseconds;

// ---- read step ----

ReadStep read_socket_step(int fd, RxBatch& batch, StopWake& wake, std::span<std::uint8_t, kNetReadSize> buf,
                          std::optional<milliseconds> budget) {
  const auto start = Clock::now();
  while (!wake.stopped()) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      batch.push(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
      // Checked only after the bytes are in the batch, so nothing received is lost. With a budget
      // of 33 ms, a recv that ends at 10 ms goes on to the next, while one that ends at 34 ms
      // returns Busy.
      if (budget && Clock::now() - start >= *budget) return ReadStep::Busy;
      continue;
    }
    if (n == 0) return ReadStep::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadStep::Closed;
    // Nothing there now: wait for more, while bytes are held only until they fall due, so the
    // end of a burst goes out after 33 ms rather than after a whole read time-out.
    auto left = kNetReadTimeout;
    // Held bytes shorten the wait: due in 12.3 ms, it waits 13 ms instead of the full 100. Once
    // they are due, the step returns Idle and the caller's flush follows.
    if (auto due = batch.due()) {
      left = std::min(std::chrono::ceil<milliseconds>(*due - Clock::now()), kNetReadTimeout);
      if (left.count() <= 0) return ReadStep::Idle;
    }
    switch (wake.wait(fd, POLLIN, left)) {
      case StopWake::Wait::Ready:
        continue;  // readable, closed or failed: the next recv tells
      case StopWake::Wait::TimedOut:
        return ReadStep::Idle;
      case StopWake::Wait::Stopped:
        return ReadStep::Closed;
    }
  }
  return ReadStep::Closed;
}

// ---- TCP client ----

namespace {

void tune_connection(int fd) {
  set_nodelay(fd);
  set_write_timeout(fd, kNetWriteTimeout);
}

// One connection attempt: every resolved address in turn, all within the connect time-out.
std::optional<SocketFd> connect_to(const std::string& host, std::uint16_t port, StopWake& wake, std::string& error) {
  Resolved r = resolve_host(host, port, SOCK_STREAM, std::nullopt, wake.token());
  if (r.error) {
    error = *r.error;
    return std::nullopt;
  }
  if (r.addrs.empty()) {
    error = "地址解析为空";
    return std::nullopt;
  }
  // Set after the lookup, so a slow resolver does not use up the connect time. The addresses share
  // it: if the first takes 2000 ms of the 3000, the rest have 1000 between them. On failure, error
  // holds the text of the last address tried.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (const SockAddr& a : r.addrs) {
    if (auto s = connect_before(a, deadline, error, &wake)) return s;
    if (wake.stopped() || std::chrono::steady_clock::now() >= deadline) break;
  }
  return std::nullopt;
}

void tcp_client_worker(const NetLink& link, StopWake& wake, const std::string& host, std::uint16_t port) {
  std::array<std::uint8_t, kNetReadSize> buf;
  for (;;) {
    if (wake.stopped()) return;
    std::string error;
    std::optional<SocketFd> conn = connect_to(host, port, wake, error);
    if (!conn) {
      // A stop during the lookup or the connect also arrives as a failure; it must not be shown as
      // one.
      if (wake.stopped()) return;
      link.status("reconnecting", "连接失败: " + error);
      wake.pause(kReconnectPause);
      continue;
    }

    tune_connection(conn->get());
    int dup_err = 0;
    // The slot gets its own descriptor, so a sender holding the shared pointer keeps a valid
    // number even after this thread closes conn.
    std::optional<SocketFd> writer = conn->duplicate(&dup_err);
    std::optional<std::string> failure;
    {
      auto slot = link.sockets->lock();
      // Tested under the lock, before the slot is changed: a worker stopped by now publishes
      // nothing, and its descriptors close on return.
      if (wake.stopped()) return;
      if (!writer) {
        failure = "连接失败: " + os_error_text(dup_err);
      } else if (slot.broken()) {
        failure = kStateLockBroken;
      }
      if (failure) {
        NetLink::give_up(slot);
      } else {
        slot->udp.reset();
        slot->tcp_writer = std::make_shared<const SocketFd>(std::move(*writer));
      }
    }
    if (failure) {
      // Called after the block above has released the slot's lock.
      link.closed(std::move(failure));
      return;
    }
    link.status("connected");

    RxBatch batch(link.capture, link.app);
    while (!wake.stopped()) {
      ReadStep step = read_socket_step(conn->get(), batch, wake, buf);
      batch.flush();
      // Without a budget the step cannot return Busy, so leaving here means Closed: the peer went
      // away, a read failed or a stop came.
      if (step != ReadStep::Idle) break;
      batch.idle();
      wake.pause(milliseconds(5));
    }
    batch.flush();

    {
      auto slot = link.sockets->lock();
      if (wake.stopped()) return;
      // Withdrawn before the status goes out and conn closes, so a sender that looks in the slot
      // from here on finds no writer for the dead connection.
      if (!slot.broken()) slot->tcp_writer.reset();
    }
    link.status("reconnecting", "连接已断开，正在重连…");
    conn.reset();
    wake.pause(kReconnectPause);
  }
}

}  // namespace

std::jthread start_tcp_client(NetLink link, std::string remote_host, std::uint16_t remote_port) {
  return start_worker("net-tcp-client",
                      [link = std::move(link), host = std::move(remote_host), remote_port](std::stop_token stop) {
                        // Built on the worker's own thread and kept on its stack, so it lives
                        // exactly as long as the loop that waits on it.
                        StopWake wake(std::move(stop));
                        tcp_client_worker(link, wake, host, remote_port);
                      });
}

// ---- TCP server ----

namespace {

// Errors of one aborted or failed incoming connection: the listener itself is fine.
bool accept_error_passes(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    // Anything else ends the server loop, unless it is EAGAIN or a shortage, which the caller
    // tests for itself.
    default:
      return false;
  }
}

// Out of descriptors or memory: give the system a moment before the next accept.
bool accept_error_is_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

constexpr auto kServerCycle = milliseconds(20);
constexpr auto kShortagePause = milliseconds(100);
// A streaming client is read for at most this long per cycle, so a newer one is still taken.
constexpr auto kServerReadBudget = milliseconds(33);

void tcp_server_worker(const NetLink& link, StopWake& wake, const BoundListener& listener) {
  if (wake.stopped()) return;
  link.status("connected");
  RxBatch batch(link.capture, link.app);
  std::array<std::uint8_t, kNetReadSize> buf;
  std::optional<SocketFd> client;
  std::optional<std::string> listener_failure;

  while (!wake.stopped()) {
    // The listener is non-blocking, so with nobody waiting this returns EAGAIN at once and the
    // cycle goes on to read the current client.
    int fd = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SocketFd conn(fd);
      // Linux does not pass the listener's non-blocking mode on; the read step handles both.
      tune_connection(conn.get());
      std::optional<SocketFd> writer = conn.duplicate();
      batch.flush();  // the previous client's bytes come before the new "connected"
      {
        auto slot = link.sockets->lock();
        if (wake.stopped()) break;
        if (!slot.broken()) {
          if (writer) {
            slot->tcp_writer = std::make_shared<const SocketFd>(std::move(*writer));
          } else {
            // Without a duplicate the new client can still be read, but the slot must not keep the
            // writer of the client it replaces.
            slot->tcp_writer.reset();
          }
        }
      }
      link.status("connected");
      client = std::move(conn);  // a newer client replaces the older, whose connection closes here
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || accept_error_passes(errno)) {
      // no new client in this cycle
    } else if (accept_error_is_shortage(errno)) {
      wake.pause(kShortagePause);
    } else {
      listener_failure = os_error_text(errno);
      break;
    }

    bool busy = false;
    if (client) {
      ReadStep step = read_socket_step(client->get(), batch, wake, buf, kServerReadBudget);
      batch.flush();
      // A stop is reported as Closed too; then the slot is left as it is.
      if (step == ReadStep::Closed && !wake.stopped()) {
        {
          auto slot = link.sockets->lock();
          if (!slot.broken()) slot->tcp_writer.reset();
        }
        // The status stands for the listener, which is still up: "connected" was also sent before
        // the first client came.
        link.status("connected");
        client.reset();
      }
      busy = step == ReadStep::Busy;
    }
    // After Busy more bytes are probably waiting, so the loop goes straight back to accept and
    // read. Otherwise the 20 ms pause keeps it from spinning, as accept never blocks.
    if (!busy) {
      batch.idle();
      wake.pause(kServerCycle);
    }
  }

  batch.flush();
  if (listener_failure) {
    {
      auto slot = link.sockets->lock();
      if (wake.stopped()) return;
      NetLink::give_up(slot);
    }
    link.closed("监听 " + listener.host + ":" + std::to_string(listener.port) + " 失败: " + *listener_failure);
  }
}

std::optional<SocketFd> bind_listener(const SockAddr& a, std::string& error) {
  SocketFd s(::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  // Lets the port be bound again while connections of an earlier listener are still in TIME_WAIT.
  int one = 1;
  (void)::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // listen runs only if bind succeeded, so errno belongs to whichever call failed. It is turned
  // into text before s closes on return.
  if (::bind(s.get(), a.get(), a.len) != 0 || ::listen(s.get(), 128) != 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  return s;
}

}  // namespace

std::optional<BoundListener> bind_tcp_listener(const NetLink& link, const NetConfig& config) {
  const std::string host = host_or_any(config.local_host);
  const std::uint16_t port = config.local_port;
  std::string error;
  std::optional<SocketFd> listener;
  Resolved r = resolve_host(host, port, SOCK_STREAM, kCommandLookupLimit);
  if (r.error) {
    error = *r.error;
  } else if (r.addrs.empty()) {
    error = "could not resolve to any addresses";
  } else {
    // The first address that binds wins; if none does, error holds the text of the last one.
    for (const SockAddr& a : r.addrs) {
      listener = bind_listener(a, error);
      if (listener) break;
    }
  }
  if (!listener) {
    link.closed("监听 " + host + ":" + std::to_string(port) + " 失败: " + error);
    return std::nullopt;
  }
  (void)set_nonblocking(listener->get(), true);
  return BoundListener{std::move(*listener), host, port};
}

std::jthread start_tcp_server(NetLink link, BoundListener listener) {
  // BoundListener can only be moved. Behind a shared_ptr the lambda can be copied, and the
  // listening socket closes when the last copy is gone.
  return start_worker(
      "net-tcp-server",
      [link = std::move(link), l = std::make_shared<BoundListener>(std::move(listener))](std::stop_token stop) {
        StopWake wake(std::move(stop));
        tcp_server_worker(link, wake, *l);
      });
}

// ---- UDP ----

namespace {

constexpr auto kUdpErrorPause = milliseconds(50);

void udp_worker(const NetLink& link, StopWake& wake, const SocketFd& sock, const std::vector<SockAddr>& peers,
                bool connected) {
  if (wake.stopped()) return;
  link.status("connected");
  RxBatch batch(link.capture, link.app);
  std::array<std::uint8_t, kNetReadSize> buf;
  while (!wake.stopped()) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // On a connected socket the kernel already drops datagrams from other senders, so the sender's
    // address is needed only in the other case.
    const ssize_t n = connected ? ::recv(sock.get(), buf.data(), buf.size(), MSG_DONTWAIT)
                                : ::recvfrom(sock.get(), buf.data(), buf.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        batch.idle();
        (void)wake.wait(sock.get(), POLLIN, kNetReadTimeout);
      } else if (errno != EINTR) {
        // An error does not end the worker: on a connected socket ECONNREFUSED only reports that
        // an earlier datagram found no listener. The pause keeps a lasting error from spinning the
        // loop.
        wake.pause(kUdpErrorPause);
      }
    } else if (n > 0) {
      // Unconnected, a datagram counts only if its sender matches one of the peers; with an empty
      // list none does. An empty datagram (n == 0) adds nothing and, unlike in TCP, does not mean
      // the end.
      bool from_peer = connected;
      for (std::size_t i = 0; !from_peer && i < peers.size(); ++i) {
        from_peer = same_endpoint(peers[i], reinterpret_cast<const sockaddr*>(&from), from_len);
      }
      if (from_peer) batch.push(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    }
    batch.flush();  // one datagram, one chunk
  }
  batch.flush();
}

}  // namespace

std::jthread start_udp_worker(NetLink link, SocketFd socket, std::vector<SockAddr> peers, bool connected) {
  return start_worker("net-udp", [link = std::move(link), s = std::make_shared<SocketFd>(std::move(socket)),
                                  peers = std::move(peers), connected](std::stop_token stop) {
    StopWake wake(std::move(stop));
    udp_worker(link, wake, *s, peers, connected);
  });
}

}  // namespace velkor
