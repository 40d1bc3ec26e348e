// The program's UTF-8 helpers: checks, cuts, lossy decoding and Unicode white space.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velkor {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view text);
// The length of the character at s[i], a malformed byte counting as one character of its
// own value; its code point goes to *cp when given.
std::size_t utf8_char_at(std::string_view s, std::size_t i, char32_t* cp = nullptr);
// Longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t limit);
// The first n characters of s (all of it when shorter).
std::string_view utf8_prefix_chars(std::string_view s, std::size_t n);
// Bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);
std::string decode_utf8_lossy(std::string_view bytes);
// Unicode white space (the White_Space property) removed at both ends.
std::string_view trim_unicode_space(std::string_view s);
bool is_unicode_space(char32_t c);

}  // namespace velkor
