#include "net/workers.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <thread>

#include "lib/panic.hpp"
#include "busevt/link_status.hpp"

namespace velkor {

using Clock = RxBatch::Clock;
using std::chrono::milliseconds;

// ---- batch ----

void LinkBatch::push(std::span<const std::uint8_t> bytes) {
  batch_.push(link_.capture, link_.app, bytes);
  if (batch_.empty()) {
    since_.reset();
  } else if (!since_) {
    since_ = Clock::now();
  }
}

void LinkBatch::flush() {
  if (batch_.empty()) return;
  batch_.flush(link_.capture, link_.app);
  since_.reset();
}

std::optional<Clock::time_point> LinkBatch::due() const {
  if (!since_) return std::nullopt;
  return *since_ + RxBatch::kMaxAge;
}

// ---- read step ----

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT; }

}  // namespace

ReadStep read_socket_step(int fd, LinkBatch& batch, const NetLink& link, std::span<std::uint8_t, kNetReadSize> buf,
                          std::optional<milliseconds> budget) {
  const auto start = Clock::now();
  while (link.current()) {
    ssize_t n;
    if (auto due = batch.due()) {
      // Bytes are waiting: read what is there now, and wait for more only until they fall due.
      n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto left = std::chrono::ceil<milliseconds>(*due - Clock::now());
        if (left.count() <= 0) return ReadStep::Idle;
        if (left > kNetReadTimeout) left = kNetReadTimeout;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r == 0) return ReadStep::Idle;
        continue;  // readable, closed, failed or interrupted: the next recv tells
      }
    } else {
      n = ::recv(fd, buf.data(), buf.size(), 0);
    }
    if (n > 0) {
      batch.push(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
      if (budget && Clock::now() - start >= *budget) return ReadStep::Busy;
      continue;
    }
    if (n == 0) return ReadStep::Closed;
    if (errno == EINTR) continue;
    if (would_block(errno)) return ReadStep::Idle;
    return ReadStep::Closed;
  }
  return ReadStep::Closed;
}

// ---- TCP client ----

namespace {

void tune_connection(int fd) {
  set_nodelay(fd);
  set_read_timeout(fd, kNetReadTimeout);
  set_write_timeout(fd, kNetWriteTimeout);
}

// One connection attempt: every resolved address in turn, all within the connect time-out.
std::optional<SocketFd> connect_to(const std::string& host, std::uint16_t port, std::string& error) {
  Resolved r = resolve_host(host, port, SOCK_STREAM);
  if (r.error) {
    error = *r.error;
    return std::nullopt;
  }
  if (r.addrs.empty()) {
    error = "地址解析为空";
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (const SockAddr& a : r.addrs) {
    if (auto s = connect_before(a, deadline, error)) return s;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return std::nullopt;
}

void tcp_client_worker(const NetLink& link, const std::string& host, std::uint16_t port) {
  std::array<std::uint8_t, kNetReadSize> buf;
  for (;;) {
    if (!link.current()) return;
    std::string error;
    std::optional<SocketFd> conn = connect_to(host, port, error);
    if (!conn) {
      {
        auto slot = link.sockets->lock();
        if (!link.current()) return;
        link.status("reconnecting", "连接失败: " + error);
      }
      std::this_thread::sleep_for(kReconnectPause);
      continue;
    }

    tune_connection(conn->get());
    int dup_err = 0;
    std::optional<SocketFd> writer = conn->duplicate(&dup_err);
    {
      auto slot = link.sockets->lock();
      if (!link.current()) return;
      if (!writer) {
        link.give_up(slot, "连接失败: " + os_error_text(dup_err));
        return;
      }
      if (slot.broken()) {
        link.give_up(slot, kStateLockBroken);
        return;
      }
      slot->udp.reset();
      slot->tcp_writer = std::move(*writer);
      link.status("connected");
    }

    LinkBatch batch(link);
    while (link.current()) {
      ReadStep step = read_socket_step(conn->get(), batch, link, buf);
      batch.flush();
      if (step != ReadStep::Idle) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    batch.flush();

    {
      auto slot = link.sockets->lock();
      if (!link.current()) return;
      if (!slot.broken()) slot->tcp_writer.reset();
      link.status("reconnecting", "连接已断开，正在重连…");
    }
    conn.reset();
    std::this_thread::sleep_for(kReconnectPause);
  }
}

}  // namespace

void spawn_tcp_client(NetLink link, std::string remote_host, std::uint16_t remote_port) {
  spawn_detached("net-tcp-client", [link = std::move(link), host = std::move(remote_host), remote_port] {
    tcp_client_worker(link, host, remote_port);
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

void tcp_server_worker(const NetLink& link, SocketFd listener, const std::string& listen_host, std::uint16_t port) {
  {
    auto slot = link.sockets->lock();
    if (!link.current()) return;
    link.status("connected");
  }
  LinkBatch batch(link);
  std::array<std::uint8_t, kNetReadSize> buf;
  std::optional<SocketFd> client;
  std::optional<std::string> listener_failure;

  while (link.current()) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SocketFd conn(fd);
      // Linux does not pass the listener's non-blocking mode on; the read step handles both.
      tune_connection(conn.get());
      std::optional<SocketFd> writer = conn.duplicate();
      batch.flush();  // the previous client's bytes come before the new "connected"
      {
        auto slot = link.sockets->lock();
        if (!link.current()) break;
        if (!slot.broken()) {
          if (writer) {
            slot->tcp_writer = std::move(*writer);
          } else {
            slot->tcp_writer.reset();
          }
        }
        link.status("connected");
      }
      client = std::move(conn);  // a newer client replaces the older, whose connection closes here
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || accept_error_passes(errno)) {
      // no new client in this cycle
    } else if (accept_error_is_shortage(errno)) {
      std::this_thread::sleep_for(kShortagePause);
    } else {
      listener_failure = os_error_text(errno);
      break;
    }

    bool busy = false;
    if (client) {
      ReadStep step = read_socket_step(client->get(), batch, link, buf, kServerReadBudget);
      batch.flush();
      if (step == ReadStep::Closed) {
        {
          auto slot = link.sockets->lock();
          if (link.current()) {
            if (!slot.broken()) slot->tcp_writer.reset();
            link.status("connected");
          }
        }
        client.reset();
      }
      busy = step == ReadStep::Busy;
    }
    if (!link.current()) break;
    if (!busy) std::this_thread::sleep_for(kServerCycle);
  }

  batch.flush();
  if (listener_failure) {
    auto slot = link.sockets->lock();
    if (link.current()) {
      link.give_up(slot, "监听 " + listen_host + ":" + std::to_string(port) + " 失败: " + *listener_failure);
    }
  }
}

std::optional<SocketFd> bind_listener(const SockAddr& a, std::string& error) {
  SocketFd s(::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  int one = 1;
  (void)::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.get(), a.get(), a.len) != 0 || ::listen(s.get(), 128) != 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  return s;
}

}  // namespace

bool start_tcp_server(NetLink link, const NetConfig& config) {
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
    for (const SockAddr& a : r.addrs) {
      listener = bind_listener(a, error);
      if (listener) break;
    }
  }
  if (!listener) {
    link.closed("监听 " + host + ":" + std::to_string(port) + " 失败: " + error);
    return false;
  }
  (void)set_nonblocking(listener->get(), true);
  spawn_detached("net-tcp-server", [link = std::move(link), l = std::make_shared<SocketFd>(std::move(*listener)),
                                    host, port]() mutable { tcp_server_worker(link, std::move(*l), host, port); });
  return true;
}

// ---- UDP ----

namespace {

constexpr auto kUdpErrorPause = milliseconds(50);

void udp_worker(const NetLink& link, SocketFd sock, const std::vector<SockAddr>& peers, bool connected) {
  {
    auto slot = link.sockets->lock();
    if (!link.current()) return;
    link.status("connected");
  }
  LinkBatch batch(link);
  std::array<std::uint8_t, kNetReadSize> buf;
  while (link.current()) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = connected ? ::recv(sock.get(), buf.data(), buf.size(), 0)
                          : ::recvfrom(sock.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                       &from_len);
    if (n < 0) {
      if (!would_block(errno) && errno != EINTR) std::this_thread::sleep_for(kUdpErrorPause);
    } else if (n > 0) {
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

void spawn_udp_worker(NetLink link, SocketFd socket, std::vector<SockAddr> peers, bool connected) {
  spawn_detached("net-udp", [link = std::move(link), s = std::make_shared<SocketFd>(std::move(socket)),
                             peers = std::move(peers), connected]() mutable {
    udp_worker(link, std::move(*s), peers, connected);
  });
}

}  // namespace velkor
