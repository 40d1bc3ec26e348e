#include "ai/text.hpp"

#include <cstdint>

namespace velkor::ai {
namespace {

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    i += sequence_length(static_cast<unsigned char>(s[i]));
    ++count;
  }
  if (i > s.size()) i = s.size();
  return std::string(s.substr(0, i));
}

}  // namespace velkor::ai
