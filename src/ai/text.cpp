/*
 * Cuts UTF-8 text by character count and returns an owned copy.
 */
#include "ai/text.hpp"

#include <cstdint>

namespace velkor::ai {
std::string truncate_chars(std::string_view s, std::size_t n) { return std::string(utf8_prefix_chars(s, n)); }

}  // namespace velkor::ai
