/*
 * Appends numbers, strings and base64 to a caller's buffer as JSON text, leaving what is already
 * there untouched. The string writer copies bytes from 0x80 up as they are, so text that may not
 * be UTF-8 has to take the route that decodes it first. The size function repeats the string
 * writer's escape choices byte for byte; a new escape in one needs the same change in the other.
 */
#include "lib/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/utf8.hpp"

namespace velkor {

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // -0.0 compares equal to 0, so only signbit can keep its sign.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, then laid out as fixed or exponent form by the decimal exponent.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  digits.push_back(s[0]);
  // A single digit such as "5e+00" has no point: e is 1, and e - 2 would wrap around.
  if (e > 1) digits.append(s.substr(2, e - 2));  // skip the point
  const int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // 1234.5 prints as 1.2345e+03: digits 12345, exp10 3, k -1, kk 4, so the point goes after four
  // digits. 1e16 has kk 17 and takes the exponent form.
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Unsigned, or bytes from 0x80 up could be negative and pass for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::size_t json_string_size(std::string_view s) {
  std::size_t n = 2;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else {
      n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

void append_json_text(std::string& out, std::string_view s) { append_json_string(out, decode_utf8_lossy(s)); }

void append_base64(std::string& out, std::span<const std::uint8_t> b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out.size();
  // Rounded up to whole groups of four: 4 bytes give 8 characters. The pointer is taken afterwards
  // because resize may move the storage.
  out.resize(at + (b.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3, p += 4) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
  }
  const std::size_t rest = b.size() - i;
  if (rest == 0) return;
  // The missing low bytes count as zero: a lone 0x4d gives the indexes 19 and 16, so "TQ==".
  const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (rest == 2 ? std::uint32_t{b[i + 1]} << 8 : 0);
  p[0] = kAlphabet[v >> 18];
  p[1] = kAlphabet[(v >> 12) & 63];
  p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  p[3] = '=';
}

}  // namespace velkor
