// Shared pieces of the network tests: an App with the managers that records every event, loopback
// peers, and waiting with generous time-outs.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "busevt/bin_bus.hpp"
#include "common/capture_rig.hpp"
#include "common/recording_app.hpp"
#include "common/wait_until.hpp"
#include "loopback.hpp"
#include "net/net_manager.hpp"
#include "serial/serial_manager.hpp"

namespace velkor::nettest {

using namespace std::chrono_literals;

inline std::vector<std::uint8_t> base64_decode(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

using testing::Event;

// "serial:state" as one comparable text: status|port|error ("-" for null).
inline std::string state_text(const Event& e) {
  auto part = [&](const char* k) {
    return e.payload[k].is_null() ? std::string("-") : e.payload[k].get<std::string>();
  };
  return part("status") + "|" + part("port") + "|" + part("error");
}
inline std::string rx_text(const Event& e) {
  auto b = base64_decode(e.payload["bytes"].get<std::string>());
  return std::string(b.begin(), b.end());
}

// SerialManager and NetManager on one pipeline and board, like start-up builds them.
// With no channel registered, received and sent bytes arrive as "serial:rx" / "serial:tx".
class NetApp final : public testing::RecordingApp {
 public:
  NetApp() {
    serial = rig.make<SerialManager>();
    net = rig.make<NetManager>();
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : events("serial:state")) out.push_back(state_text(e));
    return out;
  }
  std::string rx() {
    std::string out;
    for (auto& e : events("serial:rx")) out += rx_text(e);
    return out;
  }
  std::string tx() {
    std::string out;
    for (auto& e : events("serial:tx")) out += rx_text(e);
    return out;
  }
  bool wait_states(std::size_t n, std::chrono::milliseconds t = 10s) {
    return wait(
        [n](const std::vector<Event>& ev) {
          std::size_t k = 0;
          for (auto& e : ev) k += e.name == "serial:state";
          return k >= n;
        },
        t);
  }
  bool wait_rx(const std::string& text, std::chrono::milliseconds t = 10s) {
    return wait(
        [&](const std::vector<Event>& ev) {
          std::string all;
          for (auto& e : ev)
            if (e.name == "serial:rx") all += rx_text(e);
          return all.find(text) != std::string::npos;
        },
        t);
  }

  testing::CaptureRig rig;
  std::shared_ptr<SerialManager> serial;
  std::shared_ptr<NetManager> net;
};

// A loopback TCP listener the tests accept from.
struct Listener {
  SocketFd fd;
  std::uint16_t port = 0;
  explicit Listener(int backlog = 16) {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    port = local_port_of(fd.get());
  }
  std::optional<SocketFd> accept(std::chrono::milliseconds t = 10s) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(t.count())) <= 0) return std::nullopt;
    int c = ::accept(fd.get(), nullptr, nullptr);
    if (c < 0) return std::nullopt;
    return SocketFd(c);
  }
};

inline std::optional<tcp_info> tcp_info_of(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  return info;
}

// The descriptors of this process that satisfy `pick`.
template <typename F>
std::vector<int> own_fds_where(F&& pick) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != ::dirfd(d) && pick(fd)) out.push_back(fd);
  }
  if (d) ::closedir(d);
  return out;
}

// A listener whose accept queue is full drops new handshakes, so a connect hangs.
struct FullListener {
  Listener l{0};
  std::vector<SocketFd> fillers;
  FullListener() {
    for (int i = 0; i < 4; ++i) {
      SocketFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in a = loopback(l.port);
      (void)::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(std::move(s));
    }
    // For a listener the kernel reports its accept queue as unacked and the queue's limit as
    // sacked; past the limit new handshakes are dropped.
    EXPECT_TRUE(testing::wait_until([&] {
      auto info = tcp_info_of(l.fd.get());
      return info && info->tcpi_unacked > info->tcpi_sacked;
    })) << "the accept queue did not fill";
  }
  // True once a connect of ours other than the fillers' waits for its handshake: a worker is
  // inside its connect to this listener.
  bool wait_connect_attempt() const {
    return testing::wait_until([&] {
      return !own_fds_where([&](int fd) {
                if (std::any_of(fillers.begin(), fillers.end(), [fd](const SocketFd& f) { return f.get() == fd; }))
                  return false;
                auto info = tcp_info_of(fd);
                return info && info->tcpi_state == TCP_SYN_SENT;
              }).empty();
    });
  }
};

inline SocketFd connect_tcp(std::uint16_t port) {
  SocketFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

inline void write_text(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Reads until `n` bytes came, the peer closed, or the time-out passed.
inline std::string read_some(int fd, std::size_t n, std::chrono::milliseconds t = 5s) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + t;
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    out.append(buf, static_cast<std::size_t>(k));
  }
  return out;
}

// True when the peer closed the connection within the time-out.
inline bool sees_close(int fd, std::chrono::milliseconds t = 5s) {
  auto end = std::chrono::steady_clock::now() + t;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) return true;
  }
}

inline NetConfig cfg(std::string kind, std::string remote_host, std::uint16_t remote_port, std::uint16_t local_port,
                     std::string local_host = "") {
  return NetConfig{std::move(kind), std::move(remote_host), remote_port, local_port, std::move(local_host)};
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace velkor::nettest
