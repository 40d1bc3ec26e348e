#include "lib/json_read.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace velkor {
namespace {

// Kept in an object whose text named a key twice; no real key starts with U+0001.
constexpr const char* kDuplicateMarker = "\x01velkor-duplicate-key";
// Subtypes of the binary values that hold what the readers keep as written: a number beyond
// 64 bits or beyond a double, a string with a lone surrogate escape (its text between the
// quotes). JSON text never yields binary values otherwise.
constexpr std::uint64_t kNumberTextSubtype = 0x7665;
constexpr std::uint64_t kLoneSurrogateSubtype = 0x7666;

std::optional<std::string_view> kept_text(const Json& v, std::uint64_t subtype) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

Json kept(std::string_view text, std::uint64_t subtype) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), subtype);
}

bool is_whole(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

// The value the plain parser gives a number (infinite beyond the range of a double).
double number_value(std::string_view text) { return std::strtod(std::string(text).c_str(), nullptr); }

// The first lone surrogate escape of a string's text as written ("\ud83d").
std::string_view first_lone_surrogate(std::string_view literal);

// What the parser refuses in text that is otherwise JSON: numbers beyond the range of a double
// and strings with a lone UTF-16 surrogate escape. `text` is the text with each such number
// written as 0 and each such escape as \ufffd, padded to the same length (so the parser's
// positions stay those of the original); the others name them by their place among the text's
// numbers and among its strings (keys included), in the order the parser reports them.
struct Refused {
  std::string text;
  std::vector<std::pair<std::size_t, std::string_view>> numbers;  // place, number as written
  std::vector<std::pair<std::size_t, std::string_view>> strings;  // place, text between the quotes
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int escape_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int u = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return -1;
    u = u * 16 + d;
  }
  return u;
}

bool is_high_surrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls `lone(at)` for each lone surrogate escape in a string's text; a pair is one character.
template <typename F>
void each_lone_surrogate(std::string_view literal, F&& lone) {
  for (std::size_t j = 0; j < literal.size();) {
    if (literal[j] != '\\') {
      ++j;
      continue;
    }
    const int u = escape_unit(literal, j);
    if (is_high_surrogate(u) && is_low_surrogate(escape_unit(literal, j + 6))) {
      j += 12;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      lone(j);
      j += 6;
    } else {
      j += 2;
    }
  }
}

std::string_view first_lone_surrogate(std::string_view literal) {
  std::optional<std::size_t> first;
  each_lone_surrogate(literal, [&](std::size_t at) {
    if (!first) first = at;
  });
  return first ? literal.substr(*first, 6) : std::string_view();
}

std::optional<Refused> find_refused(std::string_view text) {
  Refused r;
  std::size_t numbers = 0, strings = 0;
  std::string* out = nullptr;  // made on the first find
  auto rewrite = [&]() -> std::string& {
    if (!out) {
      r.text.assign(text);
      out = &r.text;
    }
    return *out;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) break;  // not JSON: the parser says so
      const std::string_view literal = text.substr(i + 1, j - i - 1);
      bool lone = false;
      each_lone_surrogate(literal, [&](std::size_t at) {
        rewrite().replace(i + 1 + at, 6, "\\ufffd");
        lone = true;
      });
      if (lone) r.strings.emplace_back(strings, literal);
      ++strings;
      i = j + 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-' ||
                                 text[j] == '+' || text[j] == '.' || text[j] == 'e' || text[j] == 'E'))
        ++j;
      const std::string_view number = text.substr(i, j - i);
      // Only an exponent or some 309 digits leave the range of a double.
      if ((number.size() > 300 || !is_whole(number)) && std::isinf(number_value(number))) {
        std::string& t = rewrite();
        t[i] = '0';
        std::fill(t.begin() + static_cast<std::ptrdiff_t>(i + 1), t.begin() + static_cast<std::ptrdiff_t>(j), ' ');
        r.numbers.emplace_back(numbers, number);
      }
      ++numbers;
      i = j;
    } else {
      ++i;
    }
  }
  if (r.numbers.empty() && r.strings.empty()) return std::nullopt;
  return r;
}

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
    if (Json::sax_parse(text.begin(), text.end(), &b)) return JsonMessage{std::move(b.root_), std::move(b.too_deep_)};
    // Record readers read again what only the parser refuses, keeping it as written.
    const std::optional<Refused> refused = mode == Mode::Plain ? std::nullopt : find_refused(text);
    if (!refused) throw JsonTextError(b.error_.empty() ? "invalid JSON text" : b.error_);
    TreeBuilder again(mode, &*refused);
    if (!Json::sax_parse(refused->text.begin(), refused->text.end(), &again))
      throw JsonTextError(again.error_.empty() ? "invalid JSON text" : again.error_);
    return JsonMessage{std::move(again.root_), std::move(again.too_deep_)};
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) {
    if (auto as_written = next_refused_number()) return put(kept(*as_written, kNumberTextSubtype));
    return put(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (auto as_written = next_refused_number()) return put(kept(*as_written, kNumberTextSubtype));
    return put(Json(v));
  }
  bool number_float(Json::number_float_t v, const std::string& lexeme) {
    if (auto as_written = next_refused_number()) return put(kept(*as_written, kNumberTextSubtype));
    // The parser turns whole numbers too large for 64 bits into floating point.
    if (mode_ != Mode::Plain && is_whole(lexeme)) return put(kept(lexeme, kNumberTextSubtype));
    return put(Json(v));
  }
  bool string(std::string& v) {
    if (auto as_written = next_refused_string()) return put(kept(*as_written, kLoneSurrogateSubtype));
    return put(Json(std::move(v)));
  }
  bool binary(Json::binary_t&) { return put(Json(nullptr)); }  // never produced from JSON text

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    next_refused_string();  // a key is a name: it keeps U+FFFD for its lone surrogate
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

  explicit TreeBuilder(Mode mode, const Refused* refused = nullptr) : mode_(mode), refused_(refused) {}

  bool skipping() const { return skip_from_ != 0; }

  // Counts the text's numbers (strings, keys included); the text as written of one the parser
  // was given rewritten.
  std::optional<std::string_view> next_refused_number() {
    return next_refused(refused_ ? &refused_->numbers : nullptr, numbers_seen_, next_number_);
  }
  std::optional<std::string_view> next_refused_string() {
    return next_refused(refused_ ? &refused_->strings : nullptr, strings_seen_, next_string_);
  }
  static std::optional<std::string_view> next_refused(const std::vector<std::pair<std::size_t, std::string_view>>* list,
                                                      std::size_t& seen, std::size_t& next) {
    const std::size_t place = seen++;
    if (!list || next >= list->size() || (*list)[next].first != place) return std::nullopt;
    return (*list)[next++].second;
  }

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
  const Refused* refused_;
  std::size_t numbers_seen_ = 0, next_number_ = 0;
  std::size_t strings_seen_ = 0, next_string_ = 0;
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
  auto number = kept_text(v, kNumberTextSubtype);
  if (number && !is_whole(*number)) return std::nullopt;
  return number;
}

namespace {

void write_as_written(const Json& v, std::string& out) {
  if (auto number = kept_text(v, kNumberTextSubtype)) {
    out.append(*number);
  } else if (auto literal = kept_text(v, kLoneSurrogateSubtype)) {
    out.append("\"").append(*literal).append("\"");
  } else if (v.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      write_as_written(v[i], out);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == kDuplicateMarker) continue;
      if (!first) out.push_back(',');
      first = false;
      out.append(Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace)).push_back(':');
      write_as_written(it.value(), out);
    }
    out.push_back('}');
  } else {
    out.append(v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace

std::string dump_as_written(const Json& v) {
  std::string out;
  write_as_written(v, out);
  return out;
}

std::string describe_unexpected(const Json& v) {
  if (auto number = kept_text(v, kNumberTextSubtype))
    return (is_whole(*number) ? "integer `" : "floating point `") + std::string(*number) + "`";
  if (auto literal = kept_text(v, kLoneSurrogateSubtype))
    return "string with a lone UTF-16 surrogate `" + std::string(first_lone_surrogate(*literal)) + "`";
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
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

namespace {

// A real number member takes a number kept as written as the plain parser would, while it is
// within the range of a double.
double read_double(const Json& v, std::string_view expected) {
  if (auto number = kept_text(v, kNumberTextSubtype)) {
    const double d = number_value(*number);
    if (!std::isfinite(d)) throw_invalid_value(v, expected);
    return d;
  }
  if (!v.is_number()) throw_invalid_type(v, expected);
  return v.get<double>();
}

}  // namespace

double read_f64(const Json& v) { return read_double(v, "f64"); }

float read_f32(const Json& v) { return static_cast<float>(read_double(v, "f32")); }

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string read_string(const Json& v) {
  if (kept_text(v, kLoneSurrogateSubtype)) throw_invalid_value(v, "a string of whole characters");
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
