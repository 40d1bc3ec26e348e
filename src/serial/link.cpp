#include "serial/link.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/panic.hpp"
#include "lib/worker_thread.hpp"
#include "pipeline/ingest.hpp"
#include "pipeline/pipeline.hpp"
#include "serial/serial_manager.hpp"

namespace velkor {
namespace {

class SteadyClock final : public LinkClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d, const std::stop_token& stop) override {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lk(m);
    wake.wait_for(lk, stop, d, [] { return false; });
  }
};

}  // namespace

LinkClock& steady_link_clock() {
  static SteadyClock clock;
  return clock;
}

LinkServices system_link_services(const AppHandle& app, const SerialManager& manager) {
  LinkServices s;
  s.backend = &system_serial_backend();
  s.clock = &steady_link_clock();
  s.ingest = [pipeline = manager.capture, app](std::span<const std::uint8_t> bytes) {
    (void)hand_over(pipeline, app, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  s.quiet = [pipeline = manager.capture, app] { settle_quiet(pipeline, app); };
  s.emit = [links = manager.links, app](const LinkStatus& status) { links->emit(app, LinkSide::Serial, status); };
  s.spawn = [](std::function<void(std::stop_token)> body) { return start_worker(std::nullopt, std::move(body)); };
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

bool wait_and_reopen(PortSlot& slot, const std::stop_token& stop, const LinkServices& svc) {
  SerialConfig cfg;
  {
    auto s = slot.lock();
    if (s.broken() || !s->config) return false;
    cfg = *s->config;
  }
  for (bool first = true;; first = false) {
    if (!first) svc.clock->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kReopenPause), stop);
    if (stop.stop_requested()) return false;
    const std::optional<bool> listed = svc.backend->is_listed(cfg.port);
    if (!listed || !*listed) continue;
    auto opened = open_serial(*svc.backend, cfg);
    auto* port = std::get_if<std::shared_ptr<SerialPort>>(&opened);
    if (!port) continue;
    std::shared_ptr<SerialPort> replaced;
    {
      auto s = slot.lock();
      if (s.broken() || stop.stop_requested()) return false;  // the new port closes on the way out
      replaced = std::exchange(s->port, std::move(*port));
      // Reported while the link is known to be current, so never after a close's "disconnected".
      svc.emit(LinkStatus{"connected", s->config ? std::optional(s->config->port) : std::nullopt, std::nullopt});
    }
    return true;
  }
}

void serial_reader_worker(PortSlot& slot, const std::stop_token& stop, const LinkServices& svc) {
  using std::chrono::milliseconds;
  LinkClock& clock = *svc.clock;
  std::vector<std::uint8_t> buf(kReadBufferSize);
  RxBatch batch(
      [&svc](std::vector<std::uint8_t>&& bytes) {
        svc.ingest(bytes);
        bytes.clear();
        return std::move(bytes);
      },
      [&clock] { return clock.now(); },
      [&svc] {
        if (svc.quiet) svc.quiet();
      });
  auto quiet = clock.now();

  for (;;) {
    // With bytes waiting, wait for more only until their hand-over is due, so the end of a burst
    // goes out after 33 ms rather than after 33 ms plus a whole read timeout.
    auto timeout = kReadTimeout;
    if (auto due = batch.due()) {
      timeout = std::clamp(std::chrono::ceil<milliseconds>(*due - clock.now()), milliseconds(1), kReadTimeout);
    }
    std::shared_ptr<SerialPort> port;
    {
      // The lock says which port is current; the read itself runs without it, so a send that
      // waits on the device never holds up what arrives meanwhile.
      auto s = slot.lock();
      if (!s.broken() && !stop.stop_requested()) port = s->port;
    }
    if (!port) {
      // Closed, replaced or a broken lock: what was read still belongs to the stream.
      batch.flush();
      return;
    }
    const ReadResult r = port->read(buf, timeout);
    port.reset();

    bool failed = false;
    std::optional<std::string> error;
    if (r.kind == ReadResult::Kind::Data && r.count > 0) {
      batch.push(std::span<const std::uint8_t>(buf.data(), std::min(r.count, buf.size())));
      quiet = clock.now();
    } else if (r.kind == ReadResult::Kind::Data) {
      batch.idle();
      clock.sleep(milliseconds(1), stop);
    } else if (r.kind == ReadResult::Kind::Failed) {
      failed = true;
    } else {
      batch.idle();
    }

    if (!failed && clock.now() - quiet >= kPresenceQuiet) {
      quiet = clock.now();
      if (auto name = saved_port_name(slot)) {
        const std::optional<bool> listed = svc.backend->is_listed(*name);
        if (listed && !*listed) {
          failed = true;
          error = kPortRemovedText;
        }
      }
    }

    if (failed) {
      // Bytes read before the failure are part of the stream: hand them over first.
      batch.flush();
      std::shared_ptr<SerialPort> dead;
      {
        auto s = slot.lock();
        if (s.broken() || stop.stop_requested()) return;
        dead = std::move(s->port);
        // Reported under the lock: a close or open that has begun has already asked for the stop
        // (under it too), so no "reconnecting" can follow its own state.
        svc.emit(LinkStatus{"reconnecting", s->config ? std::optional(s->config->port) : std::nullopt, error});
      }
      dead.reset();
      if (!wait_and_reopen(slot, stop, svc)) return;  // reports "connected" itself
      batch.restart();
      quiet = clock.now();
      continue;
    }

    batch.flush_if_due();
  }
}

Outcome open_link(SerialManager& m, const SerialConfig& config, const LinkServices& svc,
                  const BlockingRunner& run_blocking) {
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

  std::shared_ptr<SerialPort> replaced;
  {
    auto s = m.port_slot->lock();
    if (s.broken()) return Outcome::failure(kStateLockBroken);  // the new port closes on the way out
    // A reader still waiting to reopen the previous port stops before it touches the slot again.
    m.reader.request_stop();
    replaced = std::exchange(s->port, std::move(port));
    s->config = config;
  }
  replaced.reset();
  stop_worker(m.reader);
  m.reader = svc.spawn([slot = m.port_slot, svc](std::stop_token stop) { serial_reader_worker(*slot, stop, svc); });
  svc.emit(LinkStatus{"connected", config.port, std::nullopt});
  return Outcome::success();
}

Outcome close_link(SerialManager& m, const LinkServices& svc) {
  std::lock_guard ops(m.port_slot->link_ops);
  // At once, not only under the lock that a read holds: the reader reports nothing more.
  m.reader.request_stop();
  std::shared_ptr<SerialPort> port;
  bool broken = false;
  {
    auto s = m.port_slot->lock();
    broken = s.broken();
    if (!broken) {
      port = std::move(s->port);
      s->config.reset();
    }
  }
  // What it read is handed over before it ends, and ingested before the answer.
  stop_worker(m.reader);
  if (broken) return Outcome::failure(kStateLockBroken);
  port.reset();
  drain_ingest_stage(*m.capture);
  close_recording(*m.capture);
  svc.emit(LinkStatus{"disconnected", std::nullopt, std::nullopt});
  return Outcome::success();
}

}  // namespace velkor
