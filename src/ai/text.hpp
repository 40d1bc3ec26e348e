// Text helpers of the assistant service: lossy UTF-8, Unicode white space, character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/utf8.hpp"

namespace velkor::ai {

using velkor::decode_utf8_lossy;
inline std::string_view trim_unicode(std::string_view text) { return trim_unicode_space(text); }
// The first n Unicode scalar values of valid UTF-8 (all of it when shorter).
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace velkor::ai
