/*
 * Opens, closes and writes to the single network link. open_net and close_net hold net.ops
 * throughout, so one change of worker never overlaps another. Sends do not take that lock: they
 * meet the rest in the shared socket slot, which open_net and the workers fill, give_up empties
 * and net_send copies a handle from. net_send_and_report then passes the bytes that left to the
 * pipeline.
 */
#include "net/net_manager.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "lib/panic.hpp"
#include "lib/utf8.hpp"
#include "lib/worker_thread.hpp"
#include "net/workers.hpp"
#include "pipeline/ingest.hpp"

namespace velkor {

NetManager::NetManager(std::shared_ptr<Pipeline> capture_, std::shared_ptr<LinkStatusBoard> links_)
    : capture(std::move(capture_)), links(std::move(links_)) {
  VK_ASSERT(capture != nullptr && links != nullptr);
}

// If this runs on the worker's own thread, stop_worker detaches it, where the jthread destructor
// would try to join itself.
NetManager::~NetManager() { stop_worker(worker); }

void NetLink::status(const char* state, std::optional<std::string> error) const {
  links->emit(app, LinkSide::Network, LinkStatus{state, endpoint, std::move(error)});
}

void NetLink::closed(std::optional<std::string> reason) const {
  links->emit(app, LinkSide::Network, LinkStatus{"disconnected", std::nullopt, std::move(reason)});
}

// With a broken slot just the flag is cleared and the handles stay. The flag alone makes
// net_is_open answer false and net_send answer NotHandled.
void NetLink::give_up(SocketSlot::Access& slot) {
  slot->open = false;
  if (!slot.broken()) {
    slot->tcp_writer.reset();
    slot->udp.reset();
  }
}

NetLink make_link(const AppHandle& app, const NetManager& net, std::string endpoint) {
  return NetLink{app, std::move(endpoint), net.capture, net.links, net.sockets};
}

bool net_is_open(NetManager& net) { return net.sockets->lock()->open; }

namespace {

Outcome open_failure(const std::string& endpoint) {
  return Outcome::failure("打开 " + endpoint + " 失败，请检查地址与端口");
}

// Binds, times and connects the UDP socket, puts its second handle in the slot and starts
// the worker.
Outcome open_udp(const AppHandle& app, NetManager& net, const NetConfig& config, const std::string& endpoint) {
  SocketFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return open_failure(endpoint);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(config.local_port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return open_failure(endpoint);
  }
  set_write_timeout(sock.get(), kNetWriteTimeout);

  // The lookup follows the bind, so a local port already in use is reported without waiting for
  // name resolution.
  Resolved peers = resolve_host(config.remote_host, config.remote_port, SOCK_DGRAM, kCommandLookupLimit);
  // Connecting a UDP socket only sets its peer. If no address is accepted the open still succeeds,
  // and the worker receives the addresses with this flag.
  bool connected = false;
  for (const SockAddr& a : peers.addrs) {
    if (::connect(sock.get(), a.get(), a.len) == 0) {
      connected = true;
      break;
    }
  }

  // The worker owns one handle and senders share the other, so either side can let go without
  // closing the socket under the other.
  std::optional<SocketFd> second = sock.duplicate();
  if (!second) return open_failure(endpoint);
  {
    auto slot = net.sockets->lock();
    if (slot.broken()) return open_failure(endpoint);  // both handles close on return
    slot->udp = std::make_shared<const SocketFd>(std::move(*second));
    slot->tcp_writer.reset();
    slot->open = true;
  }
  // Started after the slot is filled: a worker that gives up at once must not have its cleared
  // slot marked open again.
  net.worker = start_udp_worker(make_link(app, net, endpoint), std::move(sock), std::move(peers.addrs), connected);
  return Outcome::success();
}

}  // namespace

Outcome open_net(const AppHandle& app, NetManager& net, const NetConfig& config) {
  std::lock_guard ops(net.ops);
  if (net_is_open(net)) return Outcome::failure("网络接口已打开，请先关闭当前连接");
  const bool udp = config.kind == "udp";
  const bool client = config.kind == "tcp-client";
  const bool server = config.kind == "tcp-server";
  if (!udp && !client && !server) return Outcome::failure("不支持的网络接口类型: " + config.kind);
  if ((udp || client) && trim_unicode_space(config.remote_host).empty()) return Outcome::failure("远程地址不能为空");
  // A TCP client is exempt, as its local port is not used here.
  if ((udp || server) && config.local_port == 0) return Outcome::failure("本地端口不能为 0");

  // A worker that gave up its link by itself has ended or is about to.
  stop_worker(net.worker);
  const std::string endpoint = endpoint_text(config);

  if (client) {
    // Set before the worker starts, for the same reason as with UDP. Success here means the worker
    // was started; until it puts a writer in the slot, sends answer kNetNotReady.
    net.sockets->lock()->open = true;
    net.worker = start_tcp_client(make_link(app, net, endpoint), config.remote_host, config.remote_port);
    return Outcome::success();
  }
  if (server) {
    // Binding happens on the caller's thread, so a failure goes into the answer and the slot is
    // never marked open.
    NetLink link = make_link(app, net, endpoint);
    std::optional<BoundListener> listener = bind_tcp_listener(link, config);
    if (!listener) return open_failure(endpoint);
    net.sockets->lock()->open = true;
    net.worker = start_tcp_server(std::move(link), std::move(*listener));
    return Outcome::success();
  }
  return open_udp(app, net, config, endpoint);
}

Outcome close_net(const AppHandle& app, NetManager& net) {
  std::lock_guard ops(net.ops);
  bool broken = false;
  {
    // Under the sockets lock: a worker about to install its writer sees the stop there.
    auto slot = net.sockets->lock();
    net.worker.request_stop();
    NetLink::give_up(slot);
    // Kept for use after the lock is released, which has to happen before the join: a worker needs
    // this lock to install its writer or give up, and could otherwise never end.
    broken = slot.broken();
  }
  // Its waits end at once; what it read is handed over before it ends, and ingested before
  // the answer, so nothing of this link is received after it.
  stop_worker(net.worker);
  // The worker has ended even in this case, but the recording is not closed and no event goes out.
  if (broken) return Outcome::failure(kStateLockBroken);
  // Drained first, so the last bytes handed over are ingested while the recording is still open.
  drain_ingest_stage(*net.capture);
  close_recording(*net.capture);
  net.links->emit(app, LinkSide::Network, LinkStatus{"disconnected", std::nullopt, std::nullopt});
  return Outcome::success();
}

NetSendResult net_send(NetManager& net, std::span<const std::uint8_t> bytes, const AppHandle& app) {
  using Kind = NetSendResult::Kind;
  std::shared_ptr<const SocketFd> udp, tcp;
  {
    auto slot = net.sockets->lock();
    // Tested before broken(), so a closed link answers NotHandled even when the slot is broken.
    if (!slot->open) return {Kind::NotHandled, {}};
    if (slot.broken()) return {Kind::Failed, kStateLockBroken};
    // The copies keep the descriptor open during the send; otherwise a close could free its number
    // for another file while bytes are still being written to it.
    udp = slot->udp;
    tcp = slot->tcp_writer;
  }
  // Written while this link was current: never to the serial port instead.
  if (net.cut.cutting()) return {Kind::Failed, send_cut_text("网络连接", 0, bytes.size())};
  if (udp) {
    // One datagram; the count the system reports is not compared with the length.
    if (::send(udp->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
      return {Kind::Failed, "发送失败: " + os_error_text(errno)};
    return {Kind::Sent, {}, bytes.size()};
  }
  if (!tcp) return {Kind::Failed, kNetNotReady};

  const int fd = tcp->get();
  HeldSend held(net.cut, app, bytes.size());
  // What waits is the part the system has not taken plus the part it holds unsent: of 1000 bytes
  // with 600 taken and 200 of them unsent, 600 wait.
  WriteWatch watch{&net.cut, [&](std::size_t taken) { held.waiting(bytes.size() - taken + unsent_bytes(fd)); }};
  const SocketWrite w = send_watched(fd, bytes, watch, kNetWriteTimeout);
  // The socket's queue may also hold bytes of earlier sends, so it is capped at what this send put
  // in. With 600 taken, a queue of 200 means 400 left; a queue of 800 means none did, where a
  // plain subtraction would wrap around.
  if (w.cut) {
    // What the peer has not taken never goes: the connection is reset when it closes.
    const std::size_t left = std::min(unsent_bytes(fd), w.taken);
    drop_unsent_on_close(fd);
    return {Kind::Failed, send_cut_text("网络连接", w.taken - left, bytes.size()), w.taken - left};
  }
  if (w.stalled) return {Kind::Failed, "发送失败: " + peer_write_timeout_text(kNetWriteTimeout)};
  if (w.err != 0) return {Kind::Failed, "发送失败: " + os_error_text(w.err)};
  return {Kind::Sent, {}, bytes.size()};
}

void note_net_tx(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes) {
  report_sent(*net.capture, app, bytes);
}

std::optional<Outcome> net_send_and_report(const AppHandle& app, NetManager& net, std::span<const std::uint8_t> bytes) {
  NetSendResult r = net_send(net, bytes, app);
  switch (r.kind) {
    case NetSendResult::Kind::Failed:
      // A cut send fails but part of it may have gone out; that first part is still reported.
      if (r.sent > 0) note_net_tx(app, net, bytes.first(r.sent));
      return Outcome::failure(r.error);
    case NetSendResult::Kind::Sent:
      note_net_tx(app, net, bytes);
      return Outcome::success();
    // No link was open, so the empty result leaves the caller to send another way.
    case NetSendResult::Kind::NotHandled:
      break;
  }
  return std::nullopt;
}

}  // namespace velkor
