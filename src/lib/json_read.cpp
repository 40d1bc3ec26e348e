#include "lib/json_read.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace velkor {
namespace {

// Kept in an object whose text named a key twice; no real key starts with U+0001.
constexpr const char* kDuplicateMarker = "\x01velkor-duplicate-key";
// Subtype of the binary value that holds a whole number beyond 64 bits as written; JSON text
// never yields binary values otherwise.
constexpr std::uint64_t kBigIntegerSubtype = 0x7665;

// The value the plain parser gives such a number.
Json big_integer_value(std::string_view text) { return Json(std::strtod(std::string(text).c_str(), nullptr)); }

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
  if (big_integer_text(v)) throw_invalid_value(v, expected);
  // Parsed text stores non-negative integers as unsigned, values built in code as signed.
  if (v.is_number_integer()) {
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) throw_invalid_value(v, expected);
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) throw_invalid_value(v, expected);
    return static_cast<T>(u);
  }
  throw_invalid_type(v, expected);
}

template <typename T>
T read_signed(const Json& v, std::string_view expected) {
  if (big_integer_text(v)) throw_invalid_value(v, expected);
  if (!v.is_number_integer()) throw_invalid_type(v, expected);
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw_invalid_value(v, expected);
    return static_cast<T>(u);
  }
  const auto i = v.get<std::int64_t>();
  if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) throw_invalid_value(v, expected);
  return static_cast<T>(i);
}

// Builds the tree from the parser's events without recursion; the parser itself keeps its
// nesting on the heap too.
class TreeBuilder {
 public:
  enum class Mode { Plain, Records, Message };

  static JsonMessage read(std::string_view text, Mode mode) {
    TreeBuilder b(mode);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &b);
    if (!ok) throw JsonTextError(b.error_.empty() ? "invalid JSON text" : b.error_);
    return JsonMessage{std::move(b.root_), std::move(b.too_deep_)};
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& lexeme) {
    // The parser turns whole numbers too large for 64 bits into floating point.
    if (mode_ != Mode::Plain && lexeme.find_first_of(".eE") == std::string::npos) {
      return put(Json::binary(Json::binary_t::container_type(lexeme.begin(), lexeme.end()), kBigIntegerSubtype));
    }
    return put(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return put(Json(nullptr)); }  // never produced from JSON text

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skipping()) return true;
    Level& level = levels_.back();
    if (mode_ != Mode::Plain && !level.seen.insert(k).second) {
      if (std::find(level.duplicates.begin(), level.duplicates.end(), k) == level.duplicates.end())
        level.duplicates.push_back(k);
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  struct Level {
    Json* value;
    std::set<std::string> seen;
    std::vector<std::string> duplicates;
  };

  explicit TreeBuilder(Mode mode) : mode_(mode) {}

  bool skipping() const { return skip_from_ != 0; }

  // Where the next value goes: the root, the end of the open array, or the open object's key.
  Json* place(Json v) {
    if (levels_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *levels_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json v) {
    if (!skipping()) place(std::move(v));
    return true;
  }

  bool open(Json container) {
    ++depth_;
    if (skipping()) return true;
    if (depth_ > kMaxJsonDepth) {
      const std::string deep = "JSON text nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      // A message drops the member of its top-level object that holds the deep part.
      if (mode_ != Mode::Message || levels_.empty() || !levels_.front().value->is_object()) {
        error_ = deep;
        return false;
      }
      levels_.resize(1);
      const std::string& member = member_key_;
      levels_.front().value->erase(member);
      if (std::find(too_deep_.begin(), too_deep_.end(), member) == too_deep_.end()) too_deep_.push_back(member);
      skip_from_ = 2;  // until the member's value is closed
      return true;
    }
    if (levels_.size() == 1) member_key_ = key_;
    levels_.push_back(Level{place(std::move(container)), {}, {}});
    return true;
  }

  bool close() {
    const std::size_t closing = depth_--;
    if (skipping()) {
      if (closing == skip_from_) skip_from_ = 0;
      return true;
    }
    Level& level = levels_.back();
    if (!level.duplicates.empty()) (*level.value)[kDuplicateMarker] = level.duplicates;
    levels_.pop_back();
    return true;
  }

  Mode mode_;
  Json root_;
  std::vector<Level> levels_;
  std::string key_;
  std::string member_key_;  // the top-level member being read
  std::size_t depth_ = 0;
  std::size_t skip_from_ = 0;  // depth of the container being skipped, 0 when building
  std::vector<std::string> too_deep_;
  std::string error_;
};

}  // namespace

Json parse_json(std::string_view text) { return TreeBuilder::read(text, TreeBuilder::Mode::Plain).value; }

std::optional<Json> try_parse_json(std::string_view text) {
  try {
    return parse_json(text);
  } catch (const JsonTextError&) {
    return std::nullopt;
  }
}

Json parse_json_keeping_duplicates(std::string_view text) {
  return TreeBuilder::read(text, TreeBuilder::Mode::Records).value;
}

JsonMessage parse_json_message(std::string_view text) { return TreeBuilder::read(text, TreeBuilder::Mode::Message); }

std::vector<std::string> duplicate_keys(const Json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  auto it = object.find(kDuplicateMarker);
  if (it == object.end() || !it->is_array()) return keys;
  for (const auto& k : *it)
    if (k.is_string()) keys.push_back(k.get<std::string>());
  return keys;
}

std::optional<std::string> duplicate_key(const Json& object) {
  auto keys = duplicate_keys(object);
  if (keys.empty()) return std::nullopt;
  return keys.front();
}

void drop_duplicate_marker(Json& object) {
  if (object.is_object()) object.erase(kDuplicateMarker);
}

std::optional<std::string_view> big_integer_text(const Json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kBigIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

Json without_markers(const Json& v) {
  if (auto big = big_integer_text(v)) return big_integer_value(*big);
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(without_markers(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() != kDuplicateMarker) out[it.key()] = without_markers(it.value());
    return out;
  }
  return v;
}

std::string describe_unexpected(const Json& v) {
  if (auto big = big_integer_text(v)) return "integer `" + std::string(*big) + "`";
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
  throw JsonReadError("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected),
                      ReadFault::InvalidType, std::string(expected));
}
void throw_invalid_value(const Json& found, std::string_view expected) {
  throw JsonReadError("invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected),
                      ReadFault::InvalidValue, std::string(expected));
}
void throw_invalid_length(std::size_t length, std::string_view expected) {
  throw JsonReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
                      ReadFault::InvalidLength, std::string(expected));
}
void throw_missing_field(std::string_view key) {
  throw JsonReadError("missing field `" + std::string(key) + "`", ReadFault::MissingField);
}
std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
void throw_duplicate_field(std::string_view key) {
  throw JsonReadError(duplicate_field_text(key), ReadFault::DuplicateField);
}

std::uint64_t read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
std::uint32_t read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint16_t read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::uint8_t read_u8(const Json& v) { return read_unsigned<std::uint8_t>(v, "u8"); }

std::int64_t read_i64(const Json& v) { return read_signed<std::int64_t>(v, "i64"); }
std::int32_t read_i32(const Json& v) { return read_signed<std::int32_t>(v, "i32"); }

double read_f64(const Json& v) {
  if (auto big = big_integer_text(v)) return big_integer_value(*big).get<double>();
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

float read_f32(const Json& v) {
  if (auto big = big_integer_text(v)) return static_cast<float>(big_integer_value(*big).get<double>());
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

std::string read_path(const Json& v) {
  std::string s = read_string(v);
  if (s.find('\0') != std::string::npos) throw_invalid_value(v, "a path without NUL characters");
  return s;
}

std::optional<std::string> read_opt_path(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_path(v);
}

std::vector<std::uint8_t> read_byte_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_u8(e));
  return out;
}

}  // namespace velkor
