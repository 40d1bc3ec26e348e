// Byte arrays on the wire: JSON arrays of the numbers 0..255 (what the page sends and reads),
// written and read straight from text. A JSON tree of numbers costs some fifty times the
// bytes it holds; these never build one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Appends `[1,2,3]` (no spaces; the JSON writer's compact form).
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
// The most that write_byte_array takes for `count` bytes (up to three digits and a comma each).
constexpr std::size_t byte_array_text_bound(std::size_t count) { return 2 + 4 * count; }

// Reads the array that starts at text[pos] ('[') when it holds only whole numbers 0..255
// (JSON whitespace allowed); pos then stands after its ']'. Anything else (another value, a
// fraction, 256, a sign, broken text) is nullopt and leaves pos alone: the JSON reader then
// reads the value and says what is wrong with it.
std::optional<std::vector<std::uint8_t>> read_byte_array(std::string_view text, std::size_t& pos);

// Arguments of a call taken out of its text before the text is parsed.
using LiftedBytes = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// Arrays shorter than this stay in the text (nothing to gain).
inline constexpr std::size_t kLiftedBytesMin = 1024;

// For a call text {"id", "cmd", "args": {...}}: each member of `args` whose value is a byte
// array of at least kLiftedBytesMin numbers goes into `lifted` and becomes null in the text
// returned. Nullopt when nothing was taken out (also for text that is no call object or not
// valid JSON: the JSON reader then handles it as it stands). A key given twice keeps its
// last value, as the JSON reader does.
std::optional<std::string> lift_byte_args(std::string_view text, LiftedBytes& lifted);

}  // namespace velkor
