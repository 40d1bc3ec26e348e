/*
 * Turns a JSON rule set into ParseRules and checks that the templates can be used for framing.
 * Reading is table driven: each struct has a table pairing JSON keys with small readers, and one
 * generic routine walks it, recursing through the nested structs. A read failure is an exception
 * that gains one path step at each level it leaves. Range and overlap rules run only on a template
 * that has been read in full. validate_rules stops at the first bad template, while check_rules
 * collects refusals across templates for refusal_json to render. The field type table here also
 * serves lookups by name and by enum value.
 */
#include "parser/rules.hpp"

#include <array>
#include <utility>
#include <cstring>
#include <limits>

namespace velkor {
namespace {

// One JSON key of T. `read` is a plain function pointer, so the table lambdas must not capture
// anything. The order of a table matters: it gives the positions of the array form and decides
// which missing key is reported first.
template <typename T>
struct Member {
  const char* key;
  bool required;
  void (*read)(T&, const Json&);
};

// An explicit null becomes nullopt instead of reaching `read`. Members that don't go through this
// helper hand null to their reader like any other value.
template <typename F>
auto nullable(const Json& v, F read) -> std::optional<decltype(read(v))> {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// The failure with one more step in front of its path ("key" or "[i]").
RuleReadError located(const JsonReadError& e, const std::string& step) {
  // A failure fresh from a basic reader has no path yet, so the step becomes the whole path.
  // Otherwise the step goes in front: "discs" before "[0].value" gives "discs[0].value", and
  // "boundary" before that gives "boundary.discs[0].value", a dot being added only where no index
  // follows.
  const auto* inner = dynamic_cast<const RuleReadError*>(&e);
  if (!inner || inner->path().empty()) return RuleReadError(e, step);
  return RuleReadError(e, step + (inner->path().front() == '[' ? "" : ".") + inner->path());
}

// Nested calls build the path from the inside out: the innermost handler adds its step first, then
// each enclosing one catches the rethrown error and adds its own.
template <typename F>
void read_at(const std::string& step, F&& read) {
  try {
    read();
  } catch (const JsonReadError& e) {
    throw located(e, step);
  }
}

// The first bad element ends the list, and its index goes into the path.
template <typename T, typename F>
std::vector<T> read_list(const Json& v, F read) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) read_at("[" + std::to_string(i) + "]", [&] { out.push_back(read(v[i])); });
  return out;
}

std::string struct_expectation(const char* name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + " element" + (n == 1 ? "" : "s");
}

// Accepts both shapes of a struct: an object matched by key, or an array matched by position in
// `members`. Members that are absent but not required keep the value T{} gives them.
template <typename T, std::size_t N>
T read_record(const Json& v, const char* name, const std::array<Member<T>, N>& members) {
  T out{};
  std::array<bool, N> present{};
  if (v.is_object()) {
    // The duplicate is looked up first but raised only when the loop reaches that key. With "name"
    // given twice and a badly typed "color", the "color" failure is reported, since it sorts
    // earlier.
    const std::optional<std::string> dup = duplicate_key(v);
    // std::map keeps the keys in byte order, which is the order the members are read in.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      if (dup && key == *dup) read_at(key, [&] { throw_duplicate_field(key); });
      // A key that matches no member falls through this loop and is ignored.
      for (std::size_t i = 0; i < N; ++i) {
        if (key == members[i].key) {
          read_at(key, [&] { members[i].read(out, it.value()); });
          present[i] = true;
          break;
        }
      }
    }
    // Runs after the present members are read, so a bad value is reported ahead of a missing key.
    // Among missing keys the table order decides.
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i].required && !present[i]) read_at(members[i].key, [&] { throw_missing_field(members[i].key); });
    }
    return out;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i < len) {
        read_at(members[i].key, [&] { members[i].read(out, v[i]); });
      } else if (members[i].required) {
        // A short array fails at the first required position it lacks: BitsCfg given as [3]
        // reports length 1 against "struct BitsCfg with 2 elements".
        throw_invalid_length(i, struct_expectation(name, N));
      }
    }
    // Excess elements are refused only after the first N have been read, so a bad element among
    // those is reported instead.
    if (len > N) throw_invalid_length(len, struct_expectation(name, N));
    return out;
  }
  throw_invalid_type(v, "struct " + std::string(name));
}

const std::array<Member<DiscCfg>, 2> kDiscMembers = {{
    {"offset", false, [](DiscCfg& d, const Json& v) { d.offset = read_u64(v); }},
    {"value", false, [](DiscCfg& d, const Json& v) { d.value = read_byte_list(v); }},
}};

// In the array form the position picks the member, so inserting or moving a row changes how such
// input is read.
const std::array<Member<Boundary>, 12> kBoundaryMembers = {{
    {"mode", true,
     [](Boundary& b, const Json& v) {
       // The spelling is kept next to the enum because an unrecognised mode still reads
       // successfully; check_template refuses it later and quotes this name.
       b.mode_name = read_string(v);
       b.mode = boundary_mode(b.mode_name);
     }},
    {"headerBytes", false, [](Boundary& b, const Json& v) { b.header_bytes = read_byte_list(v); }},
    {"fixedLength", false, [](Boundary& b, const Json& v) { b.fixed_length = nullable(v, read_u64); }},
    {"lengthOffset", false, [](Boundary& b, const Json& v) { b.length_offset = nullable(v, read_u64); }},
    {"lengthSize", false, [](Boundary& b, const Json& v) { b.length_size = nullable(v, read_u64); }},
    {"lengthEndian", false, [](Boundary& b, const Json& v) { b.length_endian = nullable(v, read_string); }},
    {"lengthAdjust", false, [](Boundary& b, const Json& v) { b.length_adjust = nullable(v, read_i32); }},
    {"footerBytes", false, [](Boundary& b, const Json& v) { b.footer_bytes = nullable(v, read_byte_list); }},
    {"maxLength", false, [](Boundary& b, const Json& v) { b.max_length = nullable(v, read_u64); }},
    {"discOffset", false, [](Boundary& b, const Json& v) { b.disc_offset = nullable(v, read_u64); }},
    {"discValue", false, [](Boundary& b, const Json& v) { b.disc_value = nullable(v, read_byte_list); }},
    {"discs", false, [](Boundary& b, const Json& v) { b.discs = read_list<DiscCfg>(v, read_disc_cfg); }},
}};

const std::array<Member<ChecksumCfg>, 4> kChecksumMembers = {{
    {"algo", true, [](ChecksumCfg& c, const Json& v) { c.algo = read_string(v); }},
    {"coverageStart", false, [](ChecksumCfg& c, const Json& v) { c.coverage_start = read_i32(v); }},
    {"coverageEnd", false, [](ChecksumCfg& c, const Json& v) { c.coverage_end = read_i32(v); }},
    {"endian", false, [](ChecksumCfg& c, const Json& v) { c.endian = read_string(v); }},
}};

const std::array<Member<BitsCfg>, 2> kBitsMembers = {{
    {"index", true, [](BitsCfg& b, const Json& v) { b.index = read_u8(v); }},
    {"count", true, [](BitsCfg& b, const Json& v) { b.count = read_u8(v); }},
}};

// An unknown "type" string doesn't fail the read: field_type maps it to FieldType::Other.
const std::array<Member<FieldDef>, 15> kFieldMembers = {{
    {"id", true, [](FieldDef& f, const Json& v) { f.id = read_string(v); }},
    {"name", true, [](FieldDef& f, const Json& v) { f.name = read_string(v); }},
    {"role", false, [](FieldDef& f, const Json& v) { f.role = read_string(v); }},
    {"offset", true, [](FieldDef& f, const Json& v) { f.offset = read_u64(v); }},
    {"type", true, [](FieldDef& f, const Json& v) { f.type = field_type(read_string(v)); }},
    {"endian", false, [](FieldDef& f, const Json& v) { f.endian = read_string(v); }},
    {"size", false, [](FieldDef& f, const Json& v) { f.size = nullable(v, read_u64); }},
    {"scale", false, [](FieldDef& f, const Json& v) { f.scale = nullable(v, read_f64); }},
    {"offsetValue", false, [](FieldDef& f, const Json& v) { f.offset_value = nullable(v, read_f64); }},
    {"unit", false, [](FieldDef& f, const Json& v) { f.unit = nullable(v, read_string); }},
    {"color", false, [](FieldDef& f, const Json& v) { f.color = read_string(v); }},
    {"bits", false, [](FieldDef& f, const Json& v) { f.bits = nullable(v, read_bits_cfg); }},
    {"csvDelim", false, [](FieldDef& f, const Json& v) { f.csv_delim = nullable(v, read_string); }},
    {"csvType", false, [](FieldDef& f, const Json& v) { f.csv_type = nullable(v, read_string); }},
    {"disc", false, [](FieldDef& f, const Json& v) { f.disc = nullable(v, read_byte_list); }},
}};

const std::array<Member<FrameTemplate>, 7> kTemplateMembers = {{
    {"id", true, [](FrameTemplate& t, const Json& v) { t.id = read_string(v); }},
    {"name", true, [](FrameTemplate& t, const Json& v) { t.name = read_string(v); }},
    {"color", true, [](FrameTemplate& t, const Json& v) { t.color = read_string(v); }},
    {"enabled", true, [](FrameTemplate& t, const Json& v) { t.enabled = read_bool(v); }},
    {"boundary", true, [](FrameTemplate& t, const Json& v) { t.boundary = read_boundary(v); }},
    {"checksum", false, [](FrameTemplate& t, const Json& v) { t.checksum = nullable(v, read_checksum_cfg); }},
    {"fields", false, [](FrameTemplate& t, const Json& v) { t.fields = read_list<FieldDef>(v, read_field_def); }},
}};

const std::array<Member<ParseRules>, 1> kRulesMembers = {{
    {"templates", false,
     [](ParseRules& r, const Json& v) { r.templates = read_list<FrameTemplate>(v, read_frame_template); }},
}};

}  // namespace

BoundaryMode boundary_mode(std::string_view name) {
  if (name == "footer") return BoundaryMode::Footer;
  if (name == "fixedLength") return BoundaryMode::FixedLength;
  if (name == "lengthField") return BoundaryMode::LengthField;
  return BoundaryMode::Unknown;
}

namespace {

// The field types a template may name, and how each is read: the one table of them, in the
// order of FieldType.
constexpr FieldTypeRow kFieldTypes[] = {
    // name, type, width, sized, byte order, csv element
    {"uint8", FieldType::Uint8, 1, false, false, true},    {"int8", FieldType::Int8, 1, false, false, true},
    {"uint16", FieldType::Uint16, 2, false, true, true},   {"int16", FieldType::Int16, 2, false, true, true},
    {"uint32", FieldType::Uint32, 4, false, true, true},   {"int32", FieldType::Int32, 4, false, true, true},
    {"float32", FieldType::Float32, 4, false, true, true}, {"float64", FieldType::Float64, 8, false, true, true},
    {"bits", FieldType::Bits, 1, false, false, false},     {"bcd", FieldType::Bcd, 2, true, false, false},
    {"ascii", FieldType::Ascii, 4, true, false, false},    {"csv", FieldType::Csv, 0, false, false, false},
};
// Stands in for every type outside the table. It is kept apart so that its empty name can't be
// matched or listed.
constexpr FieldTypeRow kOtherFieldType{"", FieldType::Other, 1, true, true, false};

// field_type_row uses the enum value as an index, so row i must hold the type with value i, and
// Other must come right after the last row. Adding a type in only one place stops the build.
constexpr bool in_type_order() {
  for (std::size_t i = 0; i < std::size(kFieldTypes); ++i)
    if (static_cast<std::size_t>(kFieldTypes[i].type) != i) return false;
  return static_cast<std::size_t>(FieldType::Other) == std::size(kFieldTypes);
}
static_assert(in_type_order(), "kFieldTypes holds one row per FieldType, in its order");

// Derived from the table, so the list of names can't drift from the rows.
constexpr auto kFieldTypeNames = [] {
  std::array<std::string_view, std::size(kFieldTypes)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kFieldTypes[i].name;
  return names;
}();

}  // namespace

// The match is exact and case-sensitive: "uint8" is found, "UINT8" gives Other.
FieldType field_type(std::string_view name) {
  for (const FieldTypeRow& row : kFieldTypes) {
    if (row.name == name) return row.type;
  }
  return FieldType::Other;
}

std::span<const FieldTypeRow> field_type_rows() { return kFieldTypes; }

// Other and any value past the table get the fallback row, so the returned reference is valid for
// every input.
const FieldTypeRow& field_type_row(FieldType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kFieldTypes) ? kFieldTypes[i] : kOtherFieldType;
}

std::span<const std::string_view> field_type_names() { return kFieldTypeNames; }

DiscCfg read_disc_cfg(const Json& v) { return read_record(v, "DiscCfg", kDiscMembers); }
Boundary read_boundary(const Json& v) { return read_record(v, "Boundary", kBoundaryMembers); }
ChecksumCfg read_checksum_cfg(const Json& v) { return read_record(v, "ChecksumCfg", kChecksumMembers); }
BitsCfg read_bits_cfg(const Json& v) { return read_record(v, "BitsCfg", kBitsMembers); }
FieldDef read_field_def(const Json& v) { return read_record(v, "FieldDef", kFieldMembers); }
FrameTemplate read_frame_template(const Json& v) { return read_record(v, "FrameTemplate", kTemplateMembers); }
ParseRules read_parse_rules(const Json& v) { return read_record(v, "ParseRules", kRulesMembers); }

// ---- validation ----

namespace {

struct RuleFailure {
  const char* code;
  std::string key;
  std::string text;  // without the template prefix
};

// Returns the first broken rule, or nullopt when the template passes. `enabled` isn't consulted,
// so a disabled template must pass too. The order counts: later checks compare against `h` and
// `max_len` after their own limits have been tested.
std::optional<RuleFailure> check_template(const FrameTemplate& t) {
  const Boundary& b = t.boundary;
  const std::uint64_t h = b.header_bytes.size();
  const std::uint64_t max_len = b.max_len();
  if (h > 8) return RuleFailure{"header_length", "boundary.headerBytes", "帧头长度不能超过8字节"};
  // Without a header one byte is enough for the maximum length; with one it takes at least two.
  if ((h == 0 && max_len < 1) || (h > 0 && max_len < 2) || max_len > 65536)
    return RuleFailure{"max_length", "boundary.maxLength", "最大帧长不合法"};
  if (b.disc_value && !b.disc_value->empty() && b.disc_offset && *b.disc_offset < h)
    return RuleFailure{"disc_overlap", "boundary.discOffset", "识别位与帧头重叠"};
  // The header fills offsets 0 to h - 1. With a two-byte header a discriminator at offset 1
  // overlaps it, and one at offset 2 is accepted.
  for (std::size_t i = 0; i < b.discs.size(); ++i) {
    const DiscCfg& d = b.discs[i];
    const std::string at = "boundary.discs[" + std::to_string(i) + "]";
    if (d.value.empty()) return RuleFailure{"disc_empty", at + ".value", "识别位期望值不能为空"};
    if (d.offset < h) return RuleFailure{"disc_overlap", at + ".offset", "识别位与帧头重叠"};
  }
  switch (b.mode) {
    case BoundaryMode::Footer:
      if (!b.footer_bytes || b.footer_bytes->empty())
        return RuleFailure{"footer_missing", "boundary.footerBytes", "缺少帧尾字节"};
      break;
    case BoundaryMode::FixedLength:
      // Zero needs its own test because without a header `h` is 0 and the comparison with it would
      // let zero through.
      if (!b.fixed_length || *b.fixed_length == 0 || *b.fixed_length < h || *b.fixed_length > max_len)
        return RuleFailure{"fixed_length", "boundary.fixedLength", "固定帧长不合法（需≥帧头长度且≤最大帧长）"};
      break;
    case BoundaryMode::LengthField: {
      // The defaults describe one byte at offset 0, which a template with a header can't use: its
      // offset must be at least `h`. The range test below is strict, so with max_len 16 and size
      // 2, offset 13 passes and offset 14 is refused.
      const std::uint64_t size = b.length_size.value_or(1);
      const std::uint64_t offset = b.length_offset.value_or(0);
      if (size != 1 && size != 2)
        return RuleFailure{"length_size", "boundary.lengthSize", "长度字段宽度只支持1或2字节"};
      if (offset < h) return RuleFailure{"length_offset", "boundary.lengthOffset", "长度字段偏移应≥帧头长度"};
      // offset + size >= max_len, without wrapping
      if (offset >= max_len || size >= max_len - offset)
        return RuleFailure{"length_range", "boundary.lengthOffset", "长度字段越界"};
      break;
    }
    case BoundaryMode::Unknown:
      return RuleFailure{"unknown_mode", "boundary.mode", "未知帧边界模式: " + b.mode_name};
  }
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const FieldDef& f = t.fields[i];
    // Valid starts run from 0 to max_len - 1: with a maximum of 64, offset 63 passes and 64 fails.
    if (f.offset >= max_len)
      return RuleFailure{"field_offset", "fields[" + std::to_string(i) + "].offset",
                         "字段[" + f.name + "]偏移" + std::to_string(f.offset) + "超出最大帧长"};
  }
  return std::nullopt;
}

// Other, and any value outside the enum, leave the switch and share the code "unreadable".
const char* fault_code(ReadFault fault) {
  switch (fault) {
    case ReadFault::InvalidType:
      return "invalid_type";
    case ReadFault::InvalidValue:
      return "invalid_value";
    case ReadFault::InvalidLength:
      return "invalid_length";
    case ReadFault::MissingField:
      return "missing_field";
    case ReadFault::DuplicateField:
      return "duplicate_field";
    case ReadFault::Other:
      break;
  }
  return "unreadable";
}

// `index` is nullopt when the rule set was read as a whole. The key stays empty when the failure
// lies in the outermost value itself, such as a template that is a number, because no path step
// was added.
RuleRefusal read_refusal(const JsonReadError& e, std::optional<std::size_t> index) {
  const auto* at = dynamic_cast<const RuleReadError*>(&e);
  return RuleRefusal{fault_code(e.fault()), index, at ? at->path() : std::string(), e.what(), e.expected()};
}

// The text goes out without a template prefix, as `index` already says which one failed. A broken
// rule has no expected values to list.
RuleRefusal rule_refusal(RuleFailure f, std::size_t index) {
  return RuleRefusal{f.code, index, std::move(f.key), std::move(f.text), {}};
}

// The templates list when the rule set is an object that can be read template by template.
const Json* template_list(const Json& rules) {
  // A repeated key at the top level also sends the caller to the whole read, which raises it as a
  // duplicate.
  if (!rules.is_object() || duplicate_key(rules)) return nullptr;
  auto it = rules.find("templates");
  // The pointer leads into `rules` and is good only while that value lives unchanged.
  return it != rules.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// Reports the first failing template only, prefixed with its name. An empty list passes.
std::optional<std::string> validate_rules(const ParseRules& rules) {
  for (const FrameTemplate& t : rules.templates) {
    if (auto f = check_template(t)) return "模板[" + t.name + "]" + f->text;
  }
  return std::nullopt;
}

std::vector<RuleRefusal> check_rules(const Json& rules) {
  std::vector<RuleRefusal> out;
  const Json* list = template_list(rules);
  if (!list) {
    // any other shape fails or passes as a whole, as the command reads it
    try {
      // Here a read failure yields a single refusal with no index, and its path starts at the
      // root, as in "templates[1].color". If the read succeeds, each template is still checked on
      // its own.
      ParseRules read = read_parse_rules(rules);
      for (std::size_t i = 0; i < read.templates.size(); ++i)
        if (auto f = check_template(read.templates[i])) out.push_back(rule_refusal(std::move(*f), i));
    } catch (const JsonReadError& e) {
      out.push_back(read_refusal(e, std::nullopt));
    }
    return out;
  }
  // Each template is read and checked separately, so a broken one doesn't hide the problems of
  // those after it. One template adds at most one refusal, with a path relative to itself, such as
  // "boundary.mode".
  for (std::size_t i = 0; i < list->size(); ++i) {
    try {
      if (auto f = check_template(read_frame_template((*list)[i]))) out.push_back(rule_refusal(std::move(*f), i));
    } catch (const JsonReadError& e) {
      out.push_back(read_refusal(e, i));
    }
  }
  return out;
}

// All five keys are present in every result; "template" is null when the refusal belongs to the
// whole rule set.
Json refusal_json(const RuleRefusal& r) {
  Json j = Json::object();
  j["code"] = r.code;
  j["template"] = r.template_index ? Json(*r.template_index) : Json(nullptr);
  j["key"] = r.key;
  j["text"] = r.text;
  j["expected"] = r.expected;
  return j;
}

}  // namespace velkor
