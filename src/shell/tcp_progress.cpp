/*
 * Joins two successive kernel queries on one socket into a single progress record.
 */
#include "shell/tcp_progress.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace velkor::shell {

std::optional<TcpProgress> tcp_progress(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Older kernels fill less of the record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  // The size check covers both totals, since tcpi_bytes_acked lies before tcpi_bytes_received.
  TcpProgress p{info.tcpi_bytes_received, info.tcpi_bytes_acked};
  int unread = 0;
  // If this query fails, unread stays 0 and the totals are still returned.
  if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) p.unread = static_cast<std::uint64_t>(unread);
  return p;
}

}  // namespace velkor::shell
