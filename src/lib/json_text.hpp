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
