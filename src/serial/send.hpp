// Sending: turning send_data's text into bytes, and writing them to the open serial port.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app.hpp"
#include "lib/command.hpp"

namespace velkor {

struct SerialManager;

using Bytes = std::vector<std::uint8_t>;

// Hex text: pieces cut at tab, LF, CR, space and comma, an optional 0x/0X per piece, one or two
// digits a byte, longer pieces an even number of digits. Errors: "无效的十六进制片段: {}",
// "十六进制长度必须为偶数: {}".
std::variant<Bytes, std::string> parse_hex_text(std::string_view text);

// send_data's mode and text to the bytes to send: "hex" (exactly) parses hex text, any other
// mode sends the text's UTF-8 bytes. No bytes: "发送内容为空".
std::variant<Bytes, std::string> send_payload(std::string_view mode, std::string_view text);

// "发送失败: {}"
std::string send_error_text(std::string_view description);

// Writes the bytes to the port in the slot, then waits until they have left, all under the
// slot's lock and within a deadline that fits the port's rate. Answers null on success (the
// caller then reports the sent bytes), kStateLockBroken, "串口未连接" or "发送失败: {}".
Outcome serial_send(SerialManager& manager, std::span<const std::uint8_t> bytes);

// serial_send, then on success the sent-bytes report (BinBus::emit_tx with now_ms).
Outcome serial_send_and_report(const AppHandle& app, SerialManager& manager, std::span<const std::uint8_t> bytes);

}  // namespace velkor
