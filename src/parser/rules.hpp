// The frame templates sent by the front end, and their JSON reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor {

struct DiscCfg {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> value;

  bool operator==(const DiscCfg&) const = default;
};

// Names read byte for byte; any other name is Unknown.
enum class BoundaryMode : std::uint8_t { Footer, FixedLength, LengthField, Unknown };
enum class FieldType : std::uint8_t {
  Uint8,
  Int8,
  Uint16,
  Int16,
  Uint32,
  Int32,
  Float32,
  Float64,
  Bits,
  Bcd,
  Ascii,
  Csv,
  Other
};

struct Boundary {
  BoundaryMode mode = BoundaryMode::Unknown;  // "footer", "fixedLength", "lengthField"
  std::string mode_name;                      // as sent, for the message about an unknown mode
  std::vector<std::uint8_t> header_bytes;
  std::optional<std::uint64_t> fixed_length;
  std::optional<std::uint64_t> length_offset;  // absent: 0
  std::optional<std::uint64_t> length_size;    // absent: 1
  std::optional<std::string> length_endian;    // "big", else little-endian
  std::optional<std::int32_t> length_adjust;   // absent: 0
  std::optional<std::vector<std::uint8_t>> footer_bytes;
  std::optional<std::uint64_t> max_length;  // absent: 512
  std::optional<std::uint64_t> disc_offset;
  std::optional<std::vector<std::uint8_t>> disc_value;
  std::vector<DiscCfg> discs;

  std::uint64_t max_len() const { return max_length.value_or(512); }

  bool operator==(const Boundary&) const = default;
};

struct ChecksumCfg {
  std::string algo;
  std::int32_t coverage_start = 0;
  std::int32_t coverage_end = 0;
  std::string endian = "little";

  bool operator==(const ChecksumCfg&) const = default;
};

struct BitsCfg {
  std::uint8_t index = 0;
  std::uint8_t count = 1;

  bool operator==(const BitsCfg&) const = default;
};

struct FieldDef {
  std::string id;
  std::string name;
  std::string role;
  std::uint64_t offset = 0;
  FieldType type = FieldType::Other;  // any other name: an unsigned integer of `size` bytes
  std::string endian = "little";
  std::optional<std::uint64_t> size;
  std::optional<double> scale;         // absent: 1
  std::optional<double> offset_value;  // absent: 0
  std::optional<std::string> unit;
  std::string color = "#8b93a1";
  std::optional<BitsCfg> bits;  // absent: index 0, count 1
  std::optional<std::string> csv_delim;
  std::optional<std::string> csv_type;
  std::optional<std::vector<std::uint8_t>> disc;

  bool operator==(const FieldDef&) const = default;
};

struct FrameTemplate {
  std::string id;
  std::string name;
  std::string color;
  bool enabled = false;
  Boundary boundary;
  std::optional<ChecksumCfg> checksum;
  std::vector<FieldDef> fields;

  bool operator==(const FrameTemplate&) const = default;
};

struct ParseRules {
  std::vector<FrameTemplate> templates;

  bool operator==(const ParseRules&) const = default;
};

// A reader failure inside a rule set, with where it happened: the member path from the record
// the reader was given ("templates[1].boundary.maxLength", "boundary.discs[0].value"). what()
// is the reader's message unchanged.
class RuleReadError : public JsonReadError {
 public:
  RuleReadError(const JsonReadError& cause, std::string path) : JsonReadError(cause), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each reader takes a JSON object (keys in byte order, unknown keys skipped, a key given twice
// refused) or a JSON array holding the members in declaration order. Failures throw
// JsonReadError with the reader's message.
ParseRules read_parse_rules(const Json& v);
FrameTemplate read_frame_template(const Json& v);
Boundary read_boundary(const Json& v);
DiscCfg read_disc_cfg(const Json& v);
ChecksumCfg read_checksum_cfg(const Json& v);
BitsCfg read_bits_cfg(const Json& v);
FieldDef read_field_def(const Json& v);

BoundaryMode boundary_mode(std::string_view name);
FieldType field_type(std::string_view name);

// What the parser reads by a field type: one row each, declared once in rules.cpp. The page's
// table (web/views/common/ruleNames.ts) is held to it, column by column, by
// tests/fixtures/rule_names.json.
struct FieldTypeRow {
  std::string_view name;
  FieldType type;
  // The bytes a field of it takes: a fixed width, or for a sized type what it takes without a
  // `size` of its own; 0 for csv, which takes the rest of the frame.
  std::uint64_t width;
  bool sized;        // the field's own `size` sets its width
  bool byte_order;   // its bytes are read in the field's byte order
  bool csv_element;  // a csv field's items may be read as this type
};
std::span<const FieldTypeRow> field_type_rows();
// The row of a type; of FieldType::Other, the row of every name the table does not know
// (an unsigned integer of the field's `size`, else of 1 byte).
const FieldTypeRow& field_type_row(FieldType type);
// Every field type a template may name, in the table's order.
std::span<const std::string_view> field_type_names();

// The text of the first rule that fails, in template order; nullopt when all pass.
std::optional<std::string> validate_rules(const ParseRules& rules);

// Why a rule set, or one template of it, is refused, as the page reads it.
struct RuleRefusal {
  // A reader fault ("invalid_type", "invalid_value", "invalid_length", "missing_field",
  // "duplicate_field", "unreadable") or the failed rule ("header_length", "max_length",
  // "disc_overlap", "disc_empty", "footer_missing", "fixed_length", "length_size",
  // "length_offset", "length_range", "unknown_mode", "field_offset").
  std::string code;
  std::optional<std::size_t> template_index;  // absent: the rule set as a whole
  std::string key;                            // member path inside the template; empty: the template itself
  std::string text;                           // the reader's message, or the rule's text without its prefix
  std::string expected;                       // reader faults: what the member expects

  bool operator==(const RuleRefusal&) const = default;
};

// Every template of the rule set read and checked on its own, in list order: one refusal per
// refused template (its first failure), none when all would be installed.
std::vector<RuleRefusal> check_rules(const Json& rules);
Json refusal_json(const RuleRefusal& refusal);

}  // namespace velkor
