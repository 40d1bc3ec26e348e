// UTF-8 helpers shared by the frame decoder, the network settings and the assistant.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velkor {

// Bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);
std::string decode_utf8_lossy(std::string_view bytes);
// Unicode white space (the White_Space property) removed at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);
bool is_unicode_space(char32_t c);

}  // namespace velkor
