// The network side's state: one TCP client, TCP server or UDP link at a time, feeding the same
// Pipeline as the serial side and reporting on the same status board.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "busevt/link_status.hpp"
#include "lib/app.hpp"
#include "lib/command.hpp"
#include "lib/sync.hpp"
#include "net/net_config.hpp"
#include "net/socket.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// Whether a link is open, and the writable halves of the current one. Replacing or clearing
// an entry closes what it held; while a link is open at most one entry is filled.
struct SocketSlotData {
  bool open = false;                   // from a successful open_net until close_net or a given-up link
  std::optional<SocketFd> tcp_writer;  // filled by the TCP workers
  std::optional<SocketFd> udp;         // filled by open_net
};
using SocketSlot = Guarded<SocketSlotData>;

struct NetManager {
  // Start-up builds it once, with the pipeline and board the serial side has too.
  NetManager(std::shared_ptr<Pipeline> capture, std::shared_ptr<LinkStatusBoard> links);
  // Stops and waits for the worker.
  ~NetManager();
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;

  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<SocketSlot> sockets = std::make_shared<SocketSlot>();
  // Held through each open_net and close_net.
  std::mutex ops;
  // The current link's worker. close_net stops it and waits for it; one that gave up its link
  // by itself is waited for by the next open_net.
  std::jthread worker;
};

// What a worker holds of its link: only state it shares with the manager, so a worker let go
// by a close from inside its own callback still holds everything it touches.
struct NetLink {
  AppHandle app;
  std::string endpoint;
  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<SocketSlot> sockets;

  // Emits "serial:state" for this link's endpoint.
  void status(const char* state, std::optional<std::string> error = std::nullopt) const;
  // Emits "disconnected" with the reason, without an endpoint.
  void closed(std::optional<std::string> reason) const;
  // A worker that cannot go on: the link is no longer open and its entries are emptied (under
  // the held sockets lock). The worker then tells the pages why (`closed`) and ends.
  static void give_up(SocketSlot::Access& slot);
};

NetLink make_link(const AppHandle& app, const NetManager& net, std::string endpoint);

// Whether a network link is open (a send goes to it, not to the serial port).
bool net_is_open(NetManager& net);

inline constexpr const char* kNetNotReady = "网络连接尚未就绪：TCP 正在连接/重连，或服务端还没有客户端接入，稍候再试";

Outcome open_net(const AppHandle& app, NetManager& net, const NetConfig& config);
Outcome close_net(const AppHandle& app, NetManager& net);

struct NetSendResult {
  enum class Kind { NotHandled, Sent, Failed };
  Kind kind = Kind::NotHandled;
  std::string error;
};
NetSendResult net_send(NetManager& net, std::span<const std::uint8_t> bytes);

// Reports bytes that net_send sent (channel message kind 3 or "serial:tx").
void note_net_tx(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes);

// send_data's network link: nullopt while no network link is active, else net_send's answer
// (sent bytes reported).
std::optional<Outcome> net_send_and_report(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes);

}  // namespace velkor
