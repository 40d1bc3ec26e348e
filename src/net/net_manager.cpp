#include "net/net_manager.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/workers.hpp"
#include "lib/panic.hpp"
#include "lib/utf8.hpp"

namespace velkor {

NetManager::NetManager(std::shared_ptr<Pipeline> capture_, std::shared_ptr<LinkStatusBoard> links_)
    : capture(std::move(capture_)), links(std::move(links_)) {
  VK_ASSERT(capture != nullptr && links != nullptr);
}

void NetLink::status(const char* state, std::optional<std::string> error) const {
  links->emit(app, LinkSide::Network, LinkStatus{state, endpoint, std::move(error)});
}

void NetLink::closed(std::optional<std::string> reason) const {
  links->emit(app, LinkSide::Network, LinkStatus{"disconnected", std::nullopt, std::move(reason)});
}

void NetLink::give_up(SocketSlot::Access& slot, std::string reason) const {
  // open_net sets the flag under the sockets lock, which the caller holds, so this cannot
  // clear a newer link's flag.
  active->store(false);
  if (!slot.broken()) {
    slot->tcp_writer.reset();
    slot->udp.reset();
  }
  closed(std::move(reason));
}

NetLink make_link(const AppHandle& app, const NetManager& net, std::string endpoint, std::uint64_t gen) {
  return NetLink{app, std::move(endpoint), net.capture, net.links, net.sockets, net.active, net.generation, gen};
}

namespace {

Outcome open_failure(NetManager& net, const std::string& endpoint) {
  net.active->store(false);  // the counter keeps its new value
  return Outcome::failure("打开 " + endpoint + " 失败，请检查地址与端口");
}

// Binds, times and connects the UDP socket and puts its second handle in the slot.
Outcome open_udp(const AppHandle& app, NetManager& net, const NetConfig& config, const std::string& endpoint,
                 std::uint64_t gen) {
  SocketFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return open_failure(net, endpoint);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(config.local_port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return open_failure(net, endpoint);
  }
  set_read_timeout(sock.get(), kNetReadTimeout);
  set_write_timeout(sock.get(), kNetWriteTimeout);

  Resolved peers = resolve_host(config.remote_host, config.remote_port, SOCK_DGRAM, kCommandLookupLimit);
  bool connected = false;
  for (const SockAddr& a : peers.addrs) {
    if (::connect(sock.get(), a.get(), a.len) == 0) {
      connected = true;
      break;
    }
  }

  std::optional<SocketFd> second = sock.duplicate();
  if (!second) return open_failure(net, endpoint);
  {
    auto slot = net.sockets->lock();
    if (slot.broken()) return open_failure(net, endpoint);  // both handles close on return
    slot->udp = std::move(*second);
    slot->tcp_writer.reset();
  }
  spawn_udp_worker(make_link(app, net, endpoint, gen), std::move(sock), std::move(peers.addrs), connected);
  return Outcome::success();
}

}  // namespace

Outcome open_net(const AppHandle& app, NetManager& net, const NetConfig& config) {
  if (net.active->load()) return Outcome::failure("网络接口已打开，请先关闭当前连接");
  const bool udp = config.kind == "udp";
  const bool client = config.kind == "tcp-client";
  const bool server = config.kind == "tcp-server";
  if (!udp && !client && !server) return Outcome::failure("不支持的网络接口类型: " + config.kind);
  if ((udp || client) && trim_unicode_space(config.remote_host).empty()) return Outcome::failure("远程地址不能为空");
  if ((udp || server) && config.local_port == 0) return Outcome::failure("本地端口不能为 0");

  std::uint64_t gen;
  {
    // Under the sockets lock: a worker that gives up its link (also under it) then never
    // clears the flag of this newer one.
    auto slot = net.sockets->lock();
    gen = net.generation->fetch_add(1) + 1;
    net.active->store(true);
  }
  const std::string endpoint = endpoint_text(config);

  if (client) {
    spawn_tcp_client(make_link(app, net, endpoint, gen), config.remote_host, config.remote_port);
    return Outcome::success();
  }
  if (server) {
    if (!start_tcp_server(make_link(app, net, endpoint, gen), config)) return open_failure(net, endpoint);
    return Outcome::success();
  }
  return open_udp(app, net, config, endpoint, gen);
}

Outcome close_net(const AppHandle& app, NetManager& net) {
  net.generation->fetch_add(1);
  net.active->store(false);
  {
    auto slot = net.sockets->lock();
    if (slot.broken()) return Outcome::failure(kStateLockBroken);
    slot->tcp_writer.reset();
    slot->udp.reset();
  }
  close_recording(*net.capture);
  net.links->emit(app, LinkSide::Network, LinkStatus{"disconnected", std::nullopt, std::nullopt});
  return Outcome::success();
}

NetSendResult net_send(NetManager& net, std::span<const std::uint8_t> bytes) {
  using Kind = NetSendResult::Kind;
  if (!net.active->load()) return {Kind::NotHandled, {}};
  auto slot = net.sockets->lock();
  if (slot.broken()) return {Kind::Failed, kStateLockBroken};
  int err = 0;
  if (slot->udp) {
    // One datagram; the count the system reports is not compared with the length.
    if (::send(slot->udp->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) err = errno;
  } else if (slot->tcp_writer) {
    err = send_all(slot->tcp_writer->get(), bytes);
  } else {
    return {Kind::Failed, kNetNotReady};
  }
  if (err != 0) return {Kind::Failed, "发送失败: " + os_error_text(err)};
  return {Kind::Sent, {}};
}

void note_net_tx(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes) {
  report_sent(*net.capture, app, bytes);
}

std::optional<Outcome> net_send_and_report(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes) {
  NetSendResult r = net_send(net, bytes);
  switch (r.kind) {
    case NetSendResult::Kind::Failed:
      return Outcome::failure(r.error);
    case NetSendResult::Kind::Sent:
      note_net_tx(app, net, bytes);
      return Outcome::success();
    case NetSendResult::Kind::NotHandled:
      break;
  }
  return std::nullopt;
}

}  // namespace velkor
