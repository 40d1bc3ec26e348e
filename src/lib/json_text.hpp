// JSON text written by hand, for records whose key order is fixed: numbers, strings, outside
// texts, base64 and arrays of records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velkor {

// Shortest text that reads back as the same double, whole values with ".0"; null for NaN and
// infinities.
void append_json_number(std::string& out, double v);
void append_json_string(std::string& out, std::string_view s);
// The length append_json_string writes for `s`, to reserve its room at once.
std::size_t json_string_size(std::string_view s);
// Bytes from outside (port names, system texts) as a JSON string, invalid UTF-8 replaced by
// U+FFFD as the shell's writer does.
void append_json_text(std::string& out, std::string_view s);
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
// An optional text (std::optional or alike: tested as a bool, read with *) as `append`
// (append_json_string or append_json_text) writes it; null without one.
template <typename OptionalText, typename Append>
void append_json_or_null(std::string& out, const OptionalText& text, Append append) {
  if (text)
    append(out, *text);
  else
    out += "null";
}

// A JSON array of records written in place, each by `append` (out, a record).
template <typename Range, typename Append>
void append_json_array(std::string& out, const Range& items, Append append) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    append(out, item);
  }
  out.push_back(']');
}

// A JSON array of records, each written by `write` (a record -> its JSON text).
template <typename Range, typename Writer>
std::string json_array_text(const Range& items, Writer write) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out.push_back(',');
    out += write(item);
  }
  out += "]";
  return out;
}

}  // namespace velkor
