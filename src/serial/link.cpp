#include "serial/link.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "lib/panic.hpp"
#include "pipeline/ingest.hpp"
#include "pipeline/pipeline.hpp"
#include "serial/serial_manager.hpp"

namespace velkor {
namespace {

class SteadyClock final : public LinkClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

bool current(const SerialLink& link, std::uint64_t own) { return link.generation->load() == own; }

}  // namespace

LinkClock& steady_link_clock() {
  static SteadyClock clock;
  return clock;
}

SerialLink SerialLink::of(const SerialManager& m) { return SerialLink{m.port_slot, m.running, m.reconnect, m.generation}; }

LinkServices system_link_services(const AppHandle& app, const SerialManager& manager) {
  LinkServices s;
  s.backend = &system_serial_backend();
  s.clock = &steady_link_clock();
  s.ingest = [pipeline = manager.capture, app](std::span<const std::uint8_t> bytes) { ingest(pipeline, app, bytes); };
  s.emit = [links = manager.links, app](const LinkStatus& status) { links->emit(app, LinkSide::Serial, status); };
  s.spawn = [](std::function<void()> body) { spawn_detached(std::nullopt, std::move(body)); };
  return s;
}

std::variant<std::shared_ptr<SerialPort>, std::string> open_serial(SerialBackend& backend, const SerialConfig& config) {
  if (config.parity != "none" && config.parity != "odd" && config.parity != "even")
    return "不支持的校验位: " + config.parity;
  OpenResult r = backend.open(config);
  if (!r.port) return "打开 " + config.port + " 失败: " + r.error;
  return std::move(r.port);
}

std::optional<std::string> saved_port_name(PortSlot& slot) {
  auto s = slot.lock();
  if (s.broken() || !s->config) return std::nullopt;
  return s->config->port;
}

bool wait_and_reopen(const SerialLink& link, std::uint64_t own, const LinkServices& svc) {
  SerialConfig cfg;
  {
    auto s = link.slot->lock();
    if (s.broken() || !s->config) return false;
    cfg = *s->config;
  }
  for (bool first = true;; first = false) {
    if (!first) svc.clock->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kReopenPause));
    if (!link.reconnect->load() || !link.running->load() || !current(link, own)) return false;
    const std::optional<bool> listed = svc.backend->is_listed(cfg.port);
    if (!listed || !*listed) continue;
    auto opened = open_serial(*svc.backend, cfg);
    auto* port = std::get_if<std::shared_ptr<SerialPort>>(&opened);
    if (!port) continue;
    std::shared_ptr<SerialPort> replaced;
    {
      auto s = link.slot->lock();
      if (s.broken() || !current(link, own)) return false;  // the new port closes on the way out
      replaced = std::exchange(s->port, std::move(*port));
      // Reported while the link is known to be current, so never after a close's "disconnected".
      svc.emit(LinkStatus{"connected", s->config ? std::optional(s->config->port) : std::nullopt, std::nullopt});
    }
    return true;
  }
}

void serial_reader_worker(const SerialLink& link, std::uint64_t own, const LinkServices& svc) {
  using std::chrono::milliseconds;
  LinkClock& clock = *svc.clock;
  std::vector<std::uint8_t> buf(kReadBufferSize);
  std::vector<std::uint8_t> pending;
  pending.reserve(kBatchReserve);
  auto last_handover = clock.now();
  auto quiet = last_handover;

  auto hand_over = [&] {
    if (!pending.empty()) svc.ingest(pending);
    pending.clear();
    pending.reserve(kBatchReserve);
    last_handover = clock.now();
  };

  for (;;) {
    // With bytes waiting, wait for more only until their hand-over is due, so the end of a burst
    // goes out after 33 ms rather than after 33 ms plus a whole read timeout.
    auto timeout = kReadTimeout;
    if (!pending.empty()) {
      const auto due = std::chrono::ceil<milliseconds>(last_handover + kHandOverAge - clock.now());
      timeout = std::clamp(due, milliseconds(1), kReadTimeout);
    }
    std::optional<ReadResult> r;
    {
      auto s = link.slot->lock();
      if (!s.broken() && link.running->load() && current(link, own) && s->port) r = s->port->read(buf, timeout);
    }
    if (!r) {
      // Closed, replaced or a broken lock: what was read still belongs to the stream.
      if (!pending.empty()) svc.ingest(pending);
      return;
    }

    bool failed = false;
    std::optional<std::string> error;
    if (r->kind == ReadResult::Kind::Data && r->count > 0) {
      pending.insert(pending.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(r->count, buf.size())));
      quiet = clock.now();
    } else if (r->kind == ReadResult::Kind::Data) {
      clock.sleep(milliseconds(1));
    } else if (r->kind == ReadResult::Kind::Failed) {
      failed = true;
    }

    if (!failed && clock.now() - quiet >= kPresenceQuiet) {
      quiet = clock.now();
      if (auto name = saved_port_name(*link.slot)) {
        const std::optional<bool> listed = svc.backend->is_listed(*name);
        if (listed && !*listed) {
          failed = true;
          error = kPortRemovedText;
        }
      }
    }

    if (failed) {
      // Bytes read before the failure are part of the stream: hand them over first.
      if (!pending.empty()) hand_over();
      std::shared_ptr<SerialPort> dead;
      bool reopen = false;
      {
        auto s = link.slot->lock();
        if (s.broken() || !current(link, own)) return;
        dead = std::move(s->port);
        // Decided and reported under the lock: a close that has begun has already moved the
        // generation on, so no "reconnecting" can follow its "disconnected".
        reopen = link.reconnect->load() && current(link, own);
        if (reopen)
          svc.emit(LinkStatus{"reconnecting", s->config ? std::optional(s->config->port) : std::nullopt, error});
      }
      dead.reset();
      if (!reopen) return;
      if (!wait_and_reopen(link, own, svc)) return;  // reports "connected" itself
      pending.clear();
      last_handover = quiet = clock.now();
      continue;
    }

    if (!pending.empty() && (pending.size() >= kBatchReserve || clock.now() - last_handover >= kHandOverAge)) hand_over();
  }
}

Outcome open_link(SerialManager& m, const SerialConfig& config, const LinkServices& svc, const BlockingRunner& run_blocking) {
  std::lock_guard ops(m.port_slot->link_ops);
  {
    auto s = m.port_slot->lock();
    if (s.broken()) return Outcome::failure(kStateLockBroken);
    if (s->port) return Outcome::failure("串口已打开，请先关闭当前连接");
  }
  SerialBackend* backend = svc.backend;
  auto opened = run_blocking([backend, config]() { return open_serial(*backend, config); });
  if (auto* err = std::get_if<std::string>(&opened)) return Outcome::failure(*err);
  std::shared_ptr<SerialPort> port = std::get<std::shared_ptr<SerialPort>>(std::move(opened));

  std::uint64_t gen = 0;
  std::shared_ptr<SerialPort> replaced;
  {
    auto s = m.port_slot->lock();
    if (s.broken()) return Outcome::failure(kStateLockBroken);  // the new port closes on the way out
    replaced = std::exchange(s->port, std::move(port));
    s->config = config;
    gen = m.generation->fetch_add(1) + 1;
  }
  replaced.reset();
  m.running->store(true);
  m.reconnect->store(true);
  svc.spawn([link = SerialLink::of(m), gen, svc]() { serial_reader_worker(link, gen, svc); });
  svc.emit(LinkStatus{"connected", config.port, std::nullopt});
  return Outcome::success();
}

Outcome close_link(SerialManager& m, const LinkServices& svc) {
  std::lock_guard ops(m.port_slot->link_ops);
  m.generation->fetch_add(1);
  m.reconnect->store(false);
  m.running->store(false);
  std::shared_ptr<SerialPort> port;
  {
    auto s = m.port_slot->lock();
    if (s.broken()) return Outcome::failure(kStateLockBroken);
    port = std::move(s->port);
    s->config.reset();
  }
  port.reset();
  close_recording(*m.capture);
  svc.emit(LinkStatus{"disconnected", std::nullopt, std::nullopt});
  return Outcome::success();
}

}  // namespace velkor
