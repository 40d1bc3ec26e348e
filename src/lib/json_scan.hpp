// Walking JSON text without building a tree: for the few things the shell reads from a page's
// message before (or instead of) parsing it, which for a large message costs many times its text.
// The scan checks the structure it walks, not every value inside what it skips.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

bool is_json_ws(char c);
void skip_ws(std::string_view t, std::size_t& p);
// A string at t[p] ('"'); p then stands after its closing quote. With `decoded`, its value.
bool scan_string(std::string_view t, std::size_t& p, std::string* decoded);
// Any value at t[p]; p then stands after it. Nesting is counted, not recursed into.
bool skip_value(std::string_view t, std::size_t& p);

// The members of the object at t[p] ('{'), one call of `member(key)` each with p at its value,
// which the call must leave p after (or answer false). p then stands after the object.
template <typename F>
bool scan_members(std::string_view t, std::size_t& p, F&& member) {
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
}

// What a call's text {"id", "cmd", "args"} says at its top, as far as a scan tells, also of
// a text that was cut or is broken further on: the command's name when it is a text, and the
// id's text as written (a key given twice keeps its last value, as the JSON reader does).
// Nullopt for text that does not begin as an object.
struct CallHead {
  std::optional<std::string> cmd;
  std::optional<std::string_view> id;
};
std::optional<CallHead> scan_call_head(std::string_view text);

}  // namespace velkor
