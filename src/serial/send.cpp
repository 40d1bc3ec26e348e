#include "serial/send.hpp"

#include <algorithm>
#include <chrono>

#include "pipeline/held_send.hpp"
#include "serial/serial_manager.hpp"
#include "serial/serial_port.hpp"

namespace velkor {
std::string send_error_text(std::string_view description) { return "发送失败: " + std::string(description); }

Outcome serial_send(SerialManager& manager, std::span<const std::uint8_t> bytes, const AppHandle& app,
                    std::size_t* sent) {
  using Clock = std::chrono::steady_clock;
  if (sent) *sent = 0;
  std::shared_ptr<SerialPort> port;
  SerialConfig cfg;
  {
    // Only to learn which port is current: the write and the flush go on without the lock, so
    // the reader reads while a send waits on the device.
    auto slot = manager.port_slot->lock();
    if (slot.broken()) return Outcome::failure(kStateLockBroken);
    port = slot->port;
    if (slot->config) cfg = *slot->config;
  }
  // A send queued behind one that a close cut short answers as a send after the close.
  if (!port || manager.cut.cutting()) return Outcome::failure("串口未连接");

  HeldSend held(manager.cut, app, bytes.size());
  const auto cut_short = [&](std::size_t taken) {
    // What the driver still holds never leaves: only what did is reported as sent.
    const std::size_t queued = std::min(port->queued(), taken);
    port->discard_queued();
    if (sent) *sent = taken - queued;
    return Outcome::failure(send_cut_text("串口", taken - queued, bytes.size()));
  };
  std::size_t taken_so_far = 0;
  WriteWatch watch{&manager.cut, [&](std::size_t taken) {
                     taken_so_far = std::max(taken_so_far, taken);
                     held.waiting(bytes.size() - taken_so_far + std::min(port->queued(), taken_so_far));
                   }};

  const auto budget = write_deadline(bytes.size(), cfg);
  const auto started = Clock::now();
  const WriteResult written = port->write_all(bytes, budget, watch);
  if (written.cut) return cut_short(written.taken);
  if (written.error) return Outcome::failure(send_error_text(*written.error));
  taken_so_far = bytes.size();
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // At least a moment for the last bytes, even when the write used up the budget.
  const auto left = std::max(budget - spent, std::chrono::milliseconds(100));
  const WriteResult drained = port->drain(left, watch);
  if (drained.cut) return cut_short(bytes.size());
  if (drained.error) return Outcome::failure(send_error_text(*drained.error));
  if (sent) *sent = bytes.size();
  return Outcome::success();
}

Outcome serial_send_and_report(const AppHandle& app, SerialManager& manager, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  Outcome out = serial_send(manager, bytes, app, &sent);
  if (sent > 0) report_sent(*manager.capture, app, bytes.first(sent));
  return out;
}

std::chrono::milliseconds write_deadline(std::size_t n, const SerialConfig& config) {
  const std::uint64_t bits =
      1 + (config.data_bits == 7 ? 7 : 8) + (config.parity == "none" ? 0 : 1) + (config.stop_bits == 2 ? 2 : 1);
  const std::uint64_t baud = config.baud == 0 ? 1 : config.baud;
  // Twice the line time plus a second: a slow but working device never hits it.
  const std::uint64_t line_ms = (static_cast<std::uint64_t>(n) * bits * 1000 + baud - 1) / baud;
  return std::chrono::milliseconds(1000 + 2 * line_ms);
}

}  // namespace velkor
