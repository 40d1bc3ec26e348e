#include "shell/tcp_progress.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velkor::shell {

namespace {
// The record as kernels from 6.2 fill it: the window offered to the peer follows the last
// field the headers here know.
struct TcpInfoWithWindow {
  tcp_info info;
  std::uint32_t rcv_wnd;
  std::uint32_t rehash;
};
constexpr std::size_t kRcvWndEnd = offsetof(tcp_info, tcpi_snd_wnd) + 2 * sizeof(std::uint32_t);
static_assert(offsetof(TcpInfoWithWindow, rcv_wnd) == kRcvWndEnd - sizeof(std::uint32_t));
}  // namespace

std::optional<TcpProgress> tcp_progress(int fd) {
  TcpInfoWithWindow record{};
  socklen_t size = sizeof record;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &record, &size) != 0) return std::nullopt;
  const tcp_info& info = record.info;
  // Older kernels fill less of the record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  TcpProgress p{info.tcpi_bytes_received, info.tcpi_bytes_acked};
  // Less than a segment offered is a shut window (the kernel offers none below one).
  if (size >= kRcvWndEnd) p.window_shut = record.rcv_wnd < std::max<std::uint32_t>(1, info.tcpi_rcv_mss);
  int unread = 0;
  if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) p.unread = static_cast<std::uint64_t>(unread);
  return p;
}

}  // namespace velkor::shell
