// How far a TCP connection has come, from the kernel's own count: whether the peer sent
// anything (read by the program or not) and whether it took what was sent to it.
// Its own translation unit: <linux/tcp.h> clashes with <netinet/tcp.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace velkor::shell {

struct TcpProgress {
  std::uint64_t received = 0;  // bytes that came from the peer
  std::uint64_t acked = 0;     // bytes sent that the peer acknowledged
  std::uint64_t unread = 0;    // bytes that came and wait in the socket, not read yet
  bool operator==(const TcpProgress&) const = default;
};

// Nullopt when the socket tells nothing (closed, not TCP).
std::optional<TcpProgress> tcp_progress(int fd);

}  // namespace velkor::shell
