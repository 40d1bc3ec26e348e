// Reading JSON values into typed members, with the reader messages the front end matches
// ("invalid type: null, expected a sequence", "missing field `id`", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor {

using Json = nlohmann::json;

// What kind of fault a reader found, so callers can tell it apart without reading the text.
enum class ReadFault : std::uint8_t { InvalidType, InvalidValue, InvalidLength, MissingField, DuplicateField, Other };

// A value that could not be read; what() is the reader's message.
class JsonReadError : public std::runtime_error {
 public:
  explicit JsonReadError(const std::string& message, ReadFault fault = ReadFault::Other, std::string expected = {})
      : std::runtime_error(message), fault_(fault), expected_(std::move(expected)) {}
  ReadFault fault() const { return fault_; }
  // What the member expects ("u64", "a sequence"); empty for faults without an expectation.
  const std::string& expected() const { return expected_; }

 private:
  ReadFault fault_;
  std::string expected_;
};

// Deepest nesting of arrays and objects accepted in text from outside. Deeper text is refused
// while it is read, so no value the program holds is ever copied or destroyed deeper than this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Text that is not JSON, or nests deeper than kMaxJsonDepth; what() says which.
class JsonTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Plain reading: a key given twice keeps its last value. Throws JsonTextError.
Json parse_json(std::string_view text);
// The same; nullopt where parse_json throws.
std::optional<Json> try_parse_json(std::string_view text);

// Reading for record readers: an object that names a key twice keeps a marker that they report
// (plain reading would silently keep only one of the values); a whole number beyond the 64-bit
// range and any number beyond the range of a double keep their text, so a number reader reports
// them as written; a string holding a lone UTF-16 surrogate escape (what JSON.stringify writes
// for half a character) keeps its text as written, and a text reader reports it. The plain
// parser refuses the last two, so a message holding one could not be answered.
// Throws JsonTextError.
Json parse_json_keeping_duplicates(std::string_view text);

// A message object read like parse_json_keeping_duplicates, except that a member whose value
// nests deeper than kMaxJsonDepth is left out and named in `too_deep` (so that a call with such
// arguments can still be answered). Throws JsonTextError for anything else that fails.
struct JsonMessage {
  Json value;
  std::vector<std::string> too_deep;
};
JsonMessage parse_json_message(std::string_view text);

// The first key given twice in this object, if any.
std::optional<std::string> duplicate_key(const Json& object);
// Every key given twice in this object, in the order their second use appeared.
std::vector<std::string> duplicate_keys(const Json& object);
// The object without its duplicate-key marker.
void drop_duplicate_marker(Json& object);
// The text of a whole number beyond the 64-bit range, as parse_json_keeping_duplicates kept it.
std::optional<std::string_view> big_integer_text(const Json& value);
// The JSON text of a value as it came, for values that are sent back (a call's id, an emit's
// payload): numbers and strings the readers kept as written go out as written, duplicate-key
// markers are left out (the key keeps its last value).
std::string dump_as_written(const Json& value);

// How a found value is described in messages: `null`, `boolean `true``, `integer `5``,
// `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe_unexpected(const Json& value);

[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);
std::string duplicate_field_text(std::string_view key);

std::uint64_t read_u64(const Json& v);
std::uint32_t read_u32(const Json& v);
std::uint16_t read_u16(const Json& v);
std::uint8_t read_u8(const Json& v);
std::int64_t read_i64(const Json& v);
std::int32_t read_i32(const Json& v);
double read_f64(const Json& v);
float read_f32(const Json& v);
bool read_bool(const Json& v);
std::string read_string(const Json& v);
std::optional<std::string> read_opt_string(const Json& v);  // null -> nullopt
std::vector<std::uint8_t> read_byte_list(const Json& v);    // array of 0..255
// A file path: a string without NUL characters (the system would cut it at the first one).
std::string read_path(const Json& v);
std::optional<std::string> read_opt_path(const Json& v);  // null -> nullopt

}  // namespace velkor
