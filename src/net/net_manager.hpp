// The network side's state: one TCP client, TCP server or UDP link at a time, feeding the same
// Pipeline as the serial side and reporting on the same status board.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "busevt/link_status.hpp"
#include "lib/app.hpp"
#include "lib/command.hpp"
#include "lib/sync.hpp"
#include "net/net_config.hpp"
#include "net/socket.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// The writable halves of the current link. Replacing or clearing an entry closes what it
// held; while a link is current at most one entry is filled.
struct SocketSlotData {
  std::optional<SocketFd> tcp_writer;  // filled by the TCP workers
  std::optional<SocketFd> udp;         // filled by open_net
};
using SocketSlot = Guarded<SocketSlotData>;

struct NetManager {
  // Start-up builds it once, with the pipeline and board the serial side has too.
  NetManager(std::shared_ptr<Pipeline> capture, std::shared_ptr<LinkStatusBoard> links);

  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<SocketSlot> sockets = std::make_shared<SocketSlot>();
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  // +1 by every open that passes its checks and by every close.
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// What a worker holds of its link. The link is current while `active` is set and the
// counter still equals the worker's own generation.
struct NetLink {
  AppHandle app;
  std::string endpoint;
  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<SocketSlot> sockets;
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::uint64_t gen = 0;

  bool current() const { return active->load() && generation->load() == gen; }
  // Emits "serial:state" for this link's endpoint.
  void status(const char* state, std::optional<std::string> error = std::nullopt) const;
  // Emits "disconnected" with the reason, without an endpoint.
  void closed(std::optional<std::string> reason) const;
  // A current worker that cannot go on: the link is no longer open, and the pages hear why.
  // Takes the held sockets lock, whose entries it empties.
  void give_up(SocketSlot::Access& slot, std::string reason) const;
};

NetLink make_link(const AppHandle& app, const NetManager& net, std::string endpoint, std::uint64_t gen);

inline constexpr const char* kNetNotReady =
    "网络连接尚未就绪：TCP 正在连接/重连，或服务端还没有客户端接入，稍候再试";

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
