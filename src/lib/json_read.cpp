#include "lib/json_read.hpp"

#include <cmath>
#include <limits>
#include <set>

namespace velkor {
namespace {

// Kept in an object whose text named a key twice; no real key starts with U+0001.
constexpr const char* kDuplicateMarker = "\x01velkor-duplicate-key";

std::string format_float(double d) {
  // Shortest form that reads back to the same double; whole values keep a ".0".
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  Json j = d;
  std::string s = j.dump();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

template <typename T>
T read_unsigned(const Json& v, std::string_view expected) {
  // Parsed text stores non-negative integers as unsigned, values built in code as signed.
  if (v.is_number_integer()) {
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) throw_invalid_value(v, expected);
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) throw_invalid_value(v, expected);
    return static_cast<T>(u);
  }
  throw_invalid_type(v, expected);
}

}  // namespace

Json parse_json_keeping_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::vector<std::optional<std::string>> dup;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) -> bool {
    switch (ev) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        dup.emplace_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!seen.back().insert(key).second && !dup.back()) dup.back() = key;
        break;
      }
      case Json::parse_event_t::object_end:
        if (dup.back() && parsed.is_object()) parsed[kDuplicateMarker] = *dup.back();
        seen.pop_back();
        dup.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), cb);
}

std::optional<std::string> duplicate_key(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(kDuplicateMarker);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const Json& found, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}
void throw_invalid_value(const Json& found, std::string_view expected) {
  throw JsonReadError("invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected));
}
void throw_invalid_length(std::size_t length, std::string_view expected) {
  throw JsonReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
void throw_missing_field(std::string_view key) {
  throw JsonReadError("missing field `" + std::string(key) + "`");
}
void throw_duplicate_field(std::string_view key) {
  throw JsonReadError("duplicate field `" + std::string(key) + "`");
}

std::uint64_t read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
std::uint32_t read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint16_t read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::uint8_t read_u8(const Json& v) { return read_unsigned<std::uint8_t>(v, "u8"); }

std::int64_t read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw_invalid_value(v, "i64");
    return static_cast<std::int64_t>(u);
  }
  throw_invalid_type(v, "i64");
}

double read_f64(const Json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

float read_f32(const Json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f32");
  return static_cast<float>(v.get<double>());
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string read_string(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::vector<std::uint8_t> read_byte_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_u8(e));
  return out;
}

}  // namespace velkor
