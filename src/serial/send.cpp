#include "serial/send.hpp"

#include <chrono>

#include "busevt/bin_bus.hpp"
#include "lib/utf8.hpp"
#include "pipeline/serial_manager.hpp"
#include "serial/serial_port.hpp"

namespace velkor {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }

}  // namespace

std::variant<Bytes, std::string> parse_hex_text(std::string_view text) {
  Bytes out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view piece = trim_unicode_space(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;

    std::string_view digits = piece;
    const bool one_char = utf8_char_at(piece, 0) == piece.size();
    if (!one_char && piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) digits.remove_prefix(2);
    if (digits.empty()) return "无效的十六进制片段: " + std::string(digits);
    for (char c : digits) {
      if (hex_value(c) < 0) return "无效的十六进制片段: " + std::string(digits);
    }
    if (digits.size() <= 2) {
      int v = 0;
      for (char c : digits) v = v * 16 + hex_value(c);
      out.push_back(static_cast<std::uint8_t>(v));
      continue;
    }
    if (digits.size() % 2 != 0) return "十六进制长度必须为偶数: " + std::string(digits);
    for (std::size_t k = 0; k < digits.size(); k += 2)
      out.push_back(static_cast<std::uint8_t>(hex_value(digits[k]) * 16 + hex_value(digits[k + 1])));
  }
  return out;
}

std::variant<Bytes, std::string> send_payload(std::string_view mode, std::string_view text) {
  Bytes bytes;
  if (mode == "hex") {
    auto parsed = parse_hex_text(text);
    if (auto* err = std::get_if<std::string>(&parsed)) return std::move(*err);
    bytes = std::move(std::get<Bytes>(parsed));
  } else {
    bytes.assign(text.begin(), text.end());
  }
  if (bytes.empty()) return std::string("发送内容为空");
  return bytes;
}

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
  if (out.ok) emit_tx(app, bytes);
  return out;
}

std::chrono::milliseconds write_deadline(std::size_t n, const SerialConfig& config) {
  const std::uint64_t bits = 1 + (config.data_bits == 7 ? 7 : 8) + (config.parity == "none" ? 0 : 1) +
                             (config.stop_bits == 2 ? 2 : 1);
  const std::uint64_t baud = config.baud == 0 ? 1 : config.baud;
  // Twice the line time plus a second: a slow but working device never hits it.
  const std::uint64_t line_ms = (static_cast<std::uint64_t>(n) * bits * 1000 + baud - 1) / baud;
  return std::chrono::milliseconds(1000 + 2 * line_ms);
}

}  // namespace velkor
