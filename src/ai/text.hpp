// Text helpers of the assistant service: lossy UTF-8, Unicode white space, character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::ai {

// Every invalid sequence (its maximal valid prefix, or one byte) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Strips characters with the Unicode White_Space property at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);
// The first n Unicode scalar values of valid UTF-8 (all of it when shorter).
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace velkor::ai
