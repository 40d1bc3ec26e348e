// The worker threads of the network links: TCP client (reconnects), TCP server (one client at
// a time) and UDP. Each hands what it receives to ingest on its own thread; a stop request
// ends every wait of theirs at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/net_manager.hpp"
#include "net/socket.hpp"
#include "pipeline/ingest.hpp"

namespace velkor {

inline constexpr std::size_t kNetReadSize = 4096;
// The longest a read waits before its step returns Idle (reads never block; they wait in StopWake).
inline constexpr auto kNetReadTimeout = std::chrono::milliseconds(100);
inline constexpr auto kNetWriteTimeout = std::chrono::milliseconds(1000);
inline constexpr auto kConnectTimeout = std::chrono::milliseconds(3000);
inline constexpr auto kReconnectPause = std::chrono::milliseconds(1000);
// How long a name lookup may hold open_net, and the link lane with it (UDP connect, TCP server bind).
inline constexpr auto kCommandLookupLimit = std::chrono::milliseconds(2000);

enum class ReadStep {
  Closed,  // the peer closed, a read failed, or the worker was asked to stop
  Idle,    // no data for now (time-out or held bytes fell due)
  Busy,    // data kept coming until the step's time budget ran out
};

// Reads up to 4096 bytes at a time into the batch while data arrives and no stop is asked.
// With a budget, the step returns Busy after reading for that long, so the caller can do its
// other work (the server accepts a newer client).
ReadStep read_socket_step(int fd, RxBatch& batch, StopWake& wake, std::span<std::uint8_t, kNetReadSize> buf,
                          std::optional<std::chrono::milliseconds> budget = std::nullopt);

// Each worker runs until its stop is requested or it gives its link up; the manager owns it.
std::jthread start_tcp_client(NetLink link, std::string remote_host, std::uint16_t remote_port);

struct BoundListener {
  SocketFd fd;
  std::string host;  // as the texts name it
  std::uint16_t port = 0;
};
// Binds the listener (on the calling thread). On failure it has emitted "disconnected" with
// the bind error.
std::optional<BoundListener> bind_tcp_listener(const NetLink& link, const NetConfig& config);
std::jthread start_tcp_server(NetLink link, BoundListener listener);

// `peers`: the addresses the remote name resolved to; used to filter datagrams when the
// socket could not be connected to any of them.
std::jthread start_udp_worker(NetLink link, SocketFd socket, std::vector<SockAddr> peers, bool connected);

}  // namespace velkor
