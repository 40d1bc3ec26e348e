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
#include "pipeline/held_send.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// Whether a link is open, and the writable halves of the current one. Replacing or clearing
// an entry lets go of what it held (closed once a send writing on a copy is done with it);
// while a link is open at most one entry is filled. Its lock is held for copies and stores,
// never across a send.
struct SocketSlotData {
  bool open = false;                           // from a successful open_net until close_net or a given-up link
  std::shared_ptr<const SocketFd> tcp_writer;  // filled by the TCP workers
  std::shared_ptr<const SocketFd> udp;         // filled by open_net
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
  // close_net's cut of a TCP send that waits on its peer.
  LinkCut cut;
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
  std::size_t sent = 0;  // the bytes that left: all when Sent; on a cut, those that left before it
};
// Sends on the current link's writer, a copy of whose handle is taken under the sockets lock
// (the send itself runs without it). A TCP send waits while the peer takes nothing, for at
// most kNetWriteTimeout in a row ("写入超时：对端 {} ms 内未接收数据"); close_net cuts it
// short (send_cut_text), and the sends queued behind it fail the same way with nothing sent.
// `app` hears of a send that waits (HeldSend).
NetSendResult net_send(NetManager& net, std::span<const std::uint8_t> bytes, const AppHandle& app = nullptr);

// Reports bytes that net_send sent (channel message kind 3 or "serial:tx").
void note_net_tx(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes);

// send_data's network link: nullopt while no network link is active, else net_send's answer
// (sent bytes reported).
std::optional<Outcome> net_send_and_report(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes);

}  // namespace velkor
