// send_data: its text read into bytes, then sent on the first link that is open. Start-up
// names the links; neither link's code knows of the other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/command.hpp"

namespace velkor {

using Bytes = std::vector<std::uint8_t>;

// Hex text: pieces cut at tab, LF, CR, space and comma, an optional 0x/0X per piece, one or two
// digits a byte, longer pieces an even number of digits. Errors: "无效的十六进制片段: {}",
// "十六进制长度必须为偶数: {}".
std::variant<Bytes, std::string> parse_hex_text(std::string_view text);

// send_data's mode and text to the bytes to send: "hex" (exactly) parses hex text, any other
// mode sends the text's UTF-8 bytes. No bytes: "发送内容为空".
std::variant<Bytes, std::string> send_payload(std::string_view mode, std::string_view text);

// A link send_data may use: nullopt while it is not open (the fallback is asked), else its
// answer. A link reports the bytes it sent itself.
using SendLink = std::function<std::optional<Outcome>(std::span<const std::uint8_t>)>;
using FallbackSend = std::function<Outcome(std::span<const std::uint8_t>)>;

// The lane of the commands that act on a link: send_data, and every command that changes
// which link a send goes to (open_port, close_port, open_net, close_net), take effect one at a
// time in the order they came, so a device gets its bytes in the order they were sent and a
// send goes to the link that was current when it was written. A slow write holds only what
// queues behind it here (and a close cuts it short as it arrives: LinkCut); the command
// thread and every other command go on.
inline constexpr const char* kLinkLane = "link";

// Binds send_data on the link lane: `preferred` first; `fallback` only when `preferred` is not open.
void bind_send_data(CommandTable& table, SendLink preferred, FallbackSend fallback);

}  // namespace velkor
