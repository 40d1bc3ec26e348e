#include "serial/send.hpp"

#include <chrono>

#include "serial/serial_manager.hpp"
#include "serial/serial_port.hpp"

namespace velkor {
std::string send_error_text(std::string_view description) { return "发送失败: " + std::string(description); }

Outcome serial_send(SerialManager& manager, std::span<const std::uint8_t> bytes) {
  using Clock = std::chrono::steady_clock;
  auto slot = manager.port_slot->lock();
  if (slot.broken()) return Outcome::failure(kStateLockBroken);
  if (!slot->port) return Outcome::failure("串口未连接");
  const SerialConfig cfg = slot->config ? *slot->config : SerialConfig{};
  const auto budget = write_deadline(bytes.size(), cfg);
  const auto started = Clock::now();
  if (auto err = slot->port->write_all(bytes, budget)) return Outcome::failure(send_error_text(*err));
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // At least a moment for the last bytes, even when the write used up the budget.
  const auto left = std::max(budget - spent, std::chrono::milliseconds(100));
  if (auto err = slot->port->drain(left)) return Outcome::failure(send_error_text(*err));
  return Outcome::success();
}

Outcome serial_send_and_report(const AppHandle& app, SerialManager& manager, std::span<const std::uint8_t> bytes) {
  Outcome out = serial_send(manager, bytes);
  if (out.ok) report_sent(*manager.capture, app, bytes);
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
