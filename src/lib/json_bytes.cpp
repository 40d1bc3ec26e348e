/*
 * Writes and reads byte arrays as JSON number lists without a JSON tree, and cuts large ones out
 * of a call's text before it is parsed. Writing copies ready-made digits from a table. Reading
 * moves the caller's position only on success, which lets lift_byte_args try an array as bytes and
 * then skip it as an ordinary value.
 */
#include "lib/json_bytes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/json_scan.hpp"

namespace velkor {
namespace {

struct Digits {
  char text[4];
  std::uint8_t size;
};

constexpr std::array<Digits, 256> make_digits() {
  std::array<Digits, 256> t{};
  for (int v = 0; v < 256; ++v) {
    Digits d{};
    // 205 gives '2', then 20 % 10 = '0', then '5', with size 3; 7 gives only '7', size 1. The
    // comma after them is not counted.
    if (v >= 100) d.text[d.size++] = static_cast<char>('0' + v / 100);
    if (v >= 10) d.text[d.size++] = static_cast<char>('0' + v / 10 % 10);
    d.text[d.size++] = static_cast<char>('0' + v % 10);
    d.text[d.size] = ',';
    t[static_cast<std::size_t>(v)] = d;
  }
  return t;
}

constexpr std::array<Digits, 256> kDigits = make_digits();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Sized for the worst case, since the loop always copies four bytes, even for "7,"; the final
  // resize cuts the excess.
  out.resize(start + byte_array_text_bound(bytes.size()));
  char* w = out.data() + start;
  *w++ = '[';
  for (const std::uint8_t b : bytes) {
    const Digits& d = kDigits[b];
    // Four bytes at once: the digits and a comma (the last comma is overwritten).
    std::copy_n(d.text, 4, w);
    w += d.size + 1;
  }
  // Steps back onto the last comma: 7 and 205 give "[7,205," and then "[7,205]". With no bytes it
  // would hit the '['.
  if (!bytes.empty()) --w;
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::optional<std::vector<std::uint8_t>> read_byte_array(std::string_view t, std::size_t& pos) {
  std::size_t p = pos;
  if (p >= t.size() || t[p] != '[') return std::nullopt;
  ++p;
  skip_ws(t, p);
  std::vector<std::uint8_t> out;
  if (p < t.size() && t[p] == ']') {
    pos = p + 1;
    return out;
  }
  for (;;) {
    if (p >= t.size() || !is_digit(t[p])) return std::nullopt;
    unsigned v = static_cast<unsigned>(t[p++] - '0');
    if (v != 0) {
      // At most three digits are taken, and none after a leading 0, so "07" and "1234" both fail
      // below on the digit left over.
      for (int i = 0; i < 2 && p < t.size() && is_digit(t[p]); ++i) v = v * 10 + static_cast<unsigned>(t[p++] - '0');
    }
    if (v > 255 || p >= t.size() || is_digit(t[p]) || t[p] == '.' || t[p] == 'e' || t[p] == 'E') return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
    skip_ws(t, p);
    if (p >= t.size()) return std::nullopt;
    if (t[p] == ']') {
      pos = p + 1;
      return out;
    }
    if (t[p] != ',') return std::nullopt;
    ++p;
    skip_ws(t, p);
  }
}

std::optional<std::string> lift_byte_args(std::string_view t, LiftedBytes& lifted) {
  lifted.clear();
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  std::size_t p = 0;
  auto fail = [&]() -> std::optional<std::string> {
    lifted.clear();
    return std::nullopt;
  };

  auto arg = [&](const std::string& key) -> bool {
    const std::size_t start = p;
    if (p < t.size() && t[p] == '[') {
      if (auto bytes = read_byte_array(t, p)) {
        if (bytes->size() >= kLiftedBytesMin) {
          lifted.insert_or_assign(key, std::move(*bytes));
          // Cuts are recorded left to right and never overlap, as the copy loop at the end
          // requires.
          cuts.emplace_back(start, p);
        } else {
          lifted.erase(key);  // a later value wins
        }
        return true;
      }
    }
    // A failed read left p at the value's start, so skip_value sees it whole.
    lifted.erase(key);
    return skip_value(t, p);
  };

  auto top = [&](const std::string& key) -> bool {
    if (key != "args") return skip_value(t, p);
    lifted.clear();  // a later args object wins
    if (p < t.size() && t[p] == '{') return scan_members(t, p, arg);
    return skip_value(t, p);
  };

  skip_ws(t, p);
  if (p >= t.size() || t[p] != '{' || !scan_members(t, p, top)) return fail();
  skip_ws(t, p);
  // Nothing lifted also returns nullopt, so no copy of the text is made.
  if (p != t.size() || lifted.empty()) return fail();

  std::string out;
  std::size_t from = 0;
  for (const auto& [a, b] : cuts) {
    out.append(t.substr(from, a - from));
    out.append("null");
    from = b;
  }
  out.append(t.substr(from));
  return out;
}

}  // namespace velkor
