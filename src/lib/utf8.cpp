/*
 * Two readings of UTF-8 sit side by side here. The strict one, sequence_at, carries validation and
 * lossy decoding. The lenient one, utf8_char_at, carries prefixes and trimming; it looks at bit
 * patterns alone, so overlong forms and surrogates pass as characters. Both give a length of at
 * least 1, which is what makes the loops that advance by it end.
 */
#include "lib/utf8.hpp"

namespace velkor {
namespace {

// The sequence at b[i]: whether it is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) and how many bytes it takes; an ill-formed one takes its maximal
// subpart (the lead byte and the continuation bytes that fit).
struct Sequence {
  bool valid;
  std::size_t length;
};
Sequence sequence_at(std::span<const std::uint8_t> b, std::size_t i) {
  const std::uint8_t c = b[i];
  if (c < 0x80) return {true, 1};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could start nothing but overlong forms, so they fall to the last branch with stray
  // continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate. F0 and F4 below are narrowed likewise, against overlong forms and values above
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The k bytes that fitted form the subpart: E2 82 at the end of the input gives length 2, so
    // lossy decoding writes one U+FFFD for both.
    if (i + k >= b.size()) return {false, k};
    const std::uint8_t x = b[i + k];
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return {false, k};
  }
  return {true, need + 1};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Needs i < s.size(); s[i] is read unchecked.
std::size_t utf8_char_at(std::string_view s, std::size_t i, char32_t* cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    // The partly shifted value is dropped for the lead byte's own: E2 41 gives 0xE2 with length 1,
    // and 41 is read as the next character.
    if ((cb & 0xC0) != 0x80) {
      n = 1;
      c = b;
      break;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  if (cp) *cp = c;
  return n;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence q = sequence_at(bytes, i);
    if (!q.valid) return false;
    i += q.length;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return is_valid_utf8(bytes_of(text)); }

std::size_t utf8_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // Since limit < size, text[n] is in range. For E4 B8 AD and limit 2, both AD and B8 are stepped
  // over and the cut is 0.
  std::size_t n = limit;
  // Back off continuation bytes (10xxxxxx) so the cut lands before a lead byte.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string_view utf8_prefix_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += utf8_char_at(s, i);
  return s.substr(0, i);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> b) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < b.size();) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Sequence q = sequence_at(b, i);
    if (q.valid) {
      out.append(reinterpret_cast<const char*>(b.data() + i), q.length);
    } else {
      out.append(kReplacement, 3);
    }
    i += q.length;
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first guess, not a bound: one invalid byte can grow to the three of U+FFFD.
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes_of(bytes));
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = utf8_char_at(s, i, &c);
    if (!is_unicode_space(c)) break;
    i += n;
  }
  s.remove_prefix(i);
  // trailing: walk forwards, remembering where the last non-space character ends
  std::size_t end = 0;
  // Characters vary in length, so decoding from the front keeps the steps on character starts. For
  // "a b " end stops at 3.
  for (std::size_t j = 0; j < s.size();) {
    char32_t c;
    j += utf8_char_at(s, j, &c);
    if (!is_unicode_space(c)) end = j;
  }
  return s.substr(0, end);
}

}  // namespace velkor
