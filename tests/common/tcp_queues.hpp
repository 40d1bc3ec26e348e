// What the kernel holds of a loopback TCP connection, from /proc/net/tcp: the bytes one end
// has not had acknowledged (tx) and the bytes it has received that its program has not read
// (rx). A test waits on these where the outcome is a program that reads or stops reading.
// Header-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace velkor::testing {

struct TcpQueues {
  std::size_t tx = 0;
  std::size_t rx = 0;
  bool operator==(const TcpQueues&) const = default;
};

// The queues of the end bound to 127.0.0.1:`local` whose peer is 127.0.0.1:`remote`; nullopt
// when there is no such connection.
inline std::optional<TcpQueues> tcp_queues(std::uint16_t local, std::uint16_t remote) {
  char want_local[16], want_remote[16];
  std::snprintf(want_local, sizeof want_local, "0100007F:%04X", local);
  std::snprintf(want_remote, sizeof want_remote, "0100007F:%04X", remote);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    char at[64], peer[64];
    unsigned state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*[^:]: %63s %63s %x %lx:%lx", at, peer, &state, &tx, &rx) != 5) continue;
    if (want_local == std::string(at) && want_remote == std::string(peer)) return TcpQueues{tx, rx};
  }
  return std::nullopt;
}

}  // namespace velkor::testing
