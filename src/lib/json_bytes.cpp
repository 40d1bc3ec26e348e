#include "lib/json_bytes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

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
    if (v >= 100) d.text[d.size++] = static_cast<char>('0' + v / 100);
    if (v >= 10) d.text[d.size++] = static_cast<char>('0' + v / 10 % 10);
    d.text[d.size++] = static_cast<char>('0' + v % 10);
    d.text[d.size] = ',';
    t[static_cast<std::size_t>(v)] = d;
  }
  return t;
}

constexpr std::array<Digits, 256> kDigits = make_digits();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_ws(std::string_view t, std::size_t& p) {
  while (p < t.size() && is_ws(t[p])) ++p;
}

// A string at t[p] ('"'); p then stands after its closing quote. With `decoded`, its value.
bool scan_string(std::string_view t, std::size_t& p, std::string* decoded) {
  const std::size_t start = p++;
  bool escaped = false;
  for (; p < t.size(); ++p) {
    const char c = t[p];
    if (c == '\\') {
      escaped = true;
      ++p;  // the escaped character
    } else if (c == '"') {
      ++p;
      if (!decoded) return true;
      const std::string_view raw = t.substr(start, p - start);
      if (!escaped) {
        decoded->assign(raw.substr(1, raw.size() - 2));
        return true;
      }
      const nlohmann::json j = nlohmann::json::parse(raw, nullptr, false);
      if (!j.is_string()) return false;
      *decoded = j.get<std::string>();
      return true;
    }
  }
  return false;
}

// Any value at t[p]; p then stands after it. Nesting is counted, not recursed into.
bool skip_value(std::string_view t, std::size_t& p) {
  if (p >= t.size()) return false;
  if (t[p] == '"') return scan_string(t, p, nullptr);
  if (t[p] != '[' && t[p] != '{') {
    const std::size_t start = p;
    while (p < t.size() && !is_ws(t[p]) && t[p] != ',' && t[p] != '}' && t[p] != ']') ++p;
    return p > start;
  }
  std::size_t depth = 0;
  while (p < t.size()) {
    const char c = t[p];
    if (c == '"') {
      if (!scan_string(t, p, nullptr)) return false;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (--depth == 0) {
        ++p;
        return true;
      }
    }
    ++p;
  }
  return false;
}

}  // namespace

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + 2 + bytes.size() * 4);
  char* w = out.data() + start;
  *w++ = '[';
  for (const std::uint8_t b : bytes) {
    const Digits& d = kDigits[b];
    // Four bytes at once: the digits and a comma (the last comma is overwritten).
    std::copy_n(d.text, 4, w);
    w += d.size + 1;
  }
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

  // Members of an object at t[p] ('{'), one call of `member(key)` each with p at its value.
  auto members = [&](auto&& member) -> bool {
    ++p;
    skip_ws(t, p);
    if (p < t.size() && t[p] == '}') {
      ++p;
      return true;
    }
    std::string key;
    for (;;) {
      if (p >= t.size() || t[p] != '"' || !scan_string(t, p, &key)) return false;
      skip_ws(t, p);
      if (p >= t.size() || t[p] != ':') return false;
      ++p;
      skip_ws(t, p);
      if (!member(key)) return false;
      skip_ws(t, p);
      if (p >= t.size()) return false;
      if (t[p] == '}') {
        ++p;
        return true;
      }
      if (t[p] != ',') return false;
      ++p;
      skip_ws(t, p);
    }
  };

  auto arg = [&](const std::string& key) -> bool {
    const std::size_t start = p;
    if (p < t.size() && t[p] == '[') {
      if (auto bytes = read_byte_array(t, p)) {
        if (bytes->size() >= kLiftedBytesMin) {
          lifted.insert_or_assign(key, std::move(*bytes));
          cuts.emplace_back(start, p);
        } else {
          lifted.erase(key);  // a later value wins
        }
        return true;
      }
    }
    lifted.erase(key);
    return skip_value(t, p);
  };

  auto top = [&](const std::string& key) -> bool {
    if (key != "args") return skip_value(t, p);
    lifted.clear();  // a later args object wins
    if (p < t.size() && t[p] == '{') return members(arg);
    return skip_value(t, p);
  };

  skip_ws(t, p);
  if (p >= t.size() || t[p] != '{' || !members(top)) return fail();
  skip_ws(t, p);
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
