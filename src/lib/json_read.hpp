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

// A value that could not be read; what() is the reader's message.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text; an object that names a key twice keeps a marker that record readers report
// (the plain parser would silently keep only one of the values).
Json parse_json_keeping_duplicates(std::string_view text);
// The key given twice in this object, if any.
std::optional<std::string> duplicate_key(const Json& object);

// How a found value is described in messages: `null`, `boolean `true``, `integer `5``,
// `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe_unexpected(const Json& value);

[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);

std::uint64_t read_u64(const Json& v);
std::uint32_t read_u32(const Json& v);
std::uint16_t read_u16(const Json& v);
std::uint8_t read_u8(const Json& v);
std::int64_t read_i64(const Json& v);
double read_f64(const Json& v);
float read_f32(const Json& v);
bool read_bool(const Json& v);
std::string read_string(const Json& v);
std::optional<std::string> read_opt_string(const Json& v);  // null -> nullopt
std::vector<std::uint8_t> read_byte_list(const Json& v);     // array of 0..255

}  // namespace velkor
