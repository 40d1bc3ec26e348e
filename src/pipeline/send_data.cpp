/*
 * Turns the text of a send_data command into bytes and offers them to the preferred link, then to
 * the fallback if the first gives no answer. Parsing finishes before a link is asked, so text that
 * fails to parse sends nothing, not even its good leading pieces.
 */
#include "pipeline/send_data.hpp"

#include "lib/utf8.hpp"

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
  // start may equal the size: a last empty piece is then skipped, and start moves past the size,
  // which ends the loop. Runs of separators give empty pieces too.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view piece = trim_unicode_space(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;

    std::string_view digits = piece;
    const bool one_char = utf8_char_at(piece, 0) == piece.size();
    if (!one_char && piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X'))
      digits.remove_prefix(2);
    if (digits.empty()) return "无效的十六进制片段: " + std::string(digits);
    for (char c : digits) {
      // Checking every digit here keeps the -1 of hex_value out of the sums below.
      if (hex_value(c) < 0) return "无效的十六进制片段: " + std::string(digits);
    }
    // A short piece is one byte, so a lone digit needs no leading zero: "7" gives 7 and "1F" gives
    // 1 * 16 + 15 = 31.
    if (digits.size() <= 2) {
      int v = 0;
      for (char c : digits) v = v * 16 + hex_value(c);
      out.push_back(static_cast<std::uint8_t>(v));
      continue;
    }
    // Longer pieces are cut into pairs: "0x0A0B" gives 10 and 11, while "ABC" is refused because
    // its split would be ambiguous.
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
  // Also catches hex text made only of separators, which parses without error to no bytes.
  if (bytes.empty()) return std::string("发送内容为空");
  return bytes;
}

void bind_send_data(CommandTable& table, SendLink preferred, FallbackSend fallback) {
  table.add(CommandEntry{
      .name = "send_data",
      .runs = Runs::Lane,
      .handler = [preferred = std::move(preferred), fallback = std::move(fallback)](Invocation& inv) -> Outcome {
        const std::string mode = inv.args.text("mode");
        const std::string text = inv.args.text("text");
        auto payload = send_payload(mode, text);
        if (auto* err = std::get_if<std::string>(&payload)) return Outcome::failure(*err);
        const Bytes& bytes = std::get<Bytes>(payload);
        // An open preferred link decides alone: no fall-back after its failure.
        if (auto answer = preferred(bytes)) return std::move(*answer);
        return fallback(bytes);
      },
      .thread = std::string(kLinkLane)});
}

}  // namespace velkor
