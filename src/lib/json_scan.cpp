/*
 * Steps through JSON text with a cursor `p` and builds no tree, apart from handing a string with
 * escapes to the JSON parser. Strings are stepped over whole, so brackets inside them never count
 * towards nesting. The call head is gathered on top of these scans.
 */
#include "lib/json_scan.hpp"

#include <nlohmann/json.hpp>

namespace velkor {

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_ws(std::string_view t, std::size_t& p) {
  while (p < t.size() && is_json_ws(t[p])) ++p;
}

// `p` must stand on the opening quote, which is skipped unchecked; on success it ends after the
// closing one.
bool scan_string(std::string_view t, std::size_t& p, std::string* decoded) {
  const std::size_t start = p++;
  bool escaped = false;
  for (; p < t.size(); ++p) {
    const char c = t[p];
    if (c == '\\') {
      escaped = true;
      // Together with the loop's own step this passes both characters, so `\"` does not end the
      // string.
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

bool skip_value(std::string_view t, std::size_t& p) {
  if (p >= t.size()) return false;
  if (t[p] == '"') return scan_string(t, p, nullptr);
  if (t[p] != '[' && t[p] != '{') {
    const std::size_t start = p;
    while (p < t.size() && !is_json_ws(t[p]) && t[p] != ',' && t[p] != '}' && t[p] != ']') ++p;
    return p > start;
  }
  // For `[{"a":"]"}]` the depth runs 1, 2, 1, 0. Bracket kinds are not compared, so true does not
  // mean valid JSON.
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

std::optional<CallHead> scan_call_head(std::string_view t) {
  CallHead head;
  std::size_t p = 0;
  // A member counts once something follows its value: a value at the end of a text that was
  // cut may be cut too.
  auto member = [&](const std::string& key) {
    const std::size_t start = p;
    std::string name;
    const bool text = p < t.size() && t[p] == '"';
    // `{"cmd":"x"` yields no cmd, `{"cmd":"x"}` does.
    if (!(key == "cmd" && text ? scan_string(t, p, &name) : skip_value(t, p)) || p >= t.size()) return false;
    // A later cmd that is no string clears an earlier one.
    if (key == "cmd") head.cmd = text ? std::optional<std::string>(std::move(name)) : std::nullopt;
    if (key == "id") head.id = t.substr(start, p - start);
    return true;
  };
  skip_ws(t, p);
  if (p >= t.size() || t[p] != '{') return std::nullopt;
  // The result is ignored, so members read before a break in the text are kept.
  scan_members(t, p, member);
  return head;
}

}  // namespace velkor
