/*
 * Runs well-formed and malformed byte strings through the UTF-8 helpers and compares the exact
 * bytes that come back.
 */
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

using namespace velkor;

namespace {

TEST(Utf8, ValidityTable) {
  struct {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"中文 ascii", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE4\xB8", false},          // cut short
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << c.s;
}

TEST(Utf8, PrefixCharsCountsAMalformedByteAsOneCharacter) {
  struct {
    std::string s;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"中文ab", 2, "中文"}, {"ab", 5, "ab"}, {"\x80\x80x", 2, "\x80\x80"}, {"\xE4\xB8", 1, "\xE4"}, {"", 3, ""},
  };
  // A count past the end gives the whole text. A sequence cut short counts byte by byte, so one
  // character of E4 B8 is E4 alone.
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix_chars(c.s, c.n), c.want) << c.s;
}

TEST(Utf8, TrimLeavesMalformedBytesInPlace) { EXPECT_EQ(trim_unicode_space("\u3000 \xFFx\xE4 \n"), "\xFFx\xE4"); }

}  // namespace
