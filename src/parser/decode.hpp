// Field decoding: the FieldDef list of a template turned into the fields of one frame.
#pragma once

#include "lib/utf8.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/frame_row.hpp"
#include "parser/rules.hpp"

namespace velkor {

// Width in bytes by type; csv answers 0 (it takes the rest of the frame).
std::uint64_t field_width(const FieldDef& field);

std::vector<FrameField> decode_fields(const FrameTemplate& tpl, std::span<const std::uint8_t> frame);

enum class CsvNumber : std::uint8_t { I8, I16, I32, U8, U16, U32, F64, F32 };
CsvNumber csv_number_type(const std::optional<std::string>& csv_type);
// One csv item by its number type; nullopt when the text is not such a number.
std::optional<double> parse_csv_number(std::string_view text, CsvNumber type);

// One field, resolved once at install.
struct FieldPlan {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float32, Float64, Bits, Bcd, Ascii, Csv };
  const FieldDef* def = nullptr;
  Kind kind = Kind::Unsigned;
  bool big_endian = false;
  std::uint64_t offset = 0;
  std::uint64_t width = 0;
  double scale = 1;
  double offset_value = 0;
  std::uint8_t bit_index = 0;
  std::uint8_t bit_count = 1;
  std::string csv_delim;
  CsvNumber csv_number = CsvNumber::F32;
  std::uint64_t csv_tail = 0;
  // The common little-endian integers and float32 in one step (0: the general path).
  enum class Fast : std::uint8_t { No, U8, I8, U16, I16, U32, I32, F32 };
  Fast fast = Fast::No;

  // nullopt for a field whose role is not decoded.
  static std::optional<FieldPlan> of(const FrameTemplate& tpl, const FieldDef& field);
  // `borrow`: the field's id and name are lent from the template (which must outlive `out`).
  void decode(std::span<const std::uint8_t> frame, std::vector<FrameField>& out, bool borrow = false) const;

 private:
  friend void decode_planned(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                             std::vector<FrameField>& out, bool borrow);
  friend void decode_planned_over(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                                  std::vector<FrameField>& out);
  // raw, value and text of a field whose bytes are in bounds.
  void fill(std::span<const std::uint8_t> bytes, FrameField& f) const;
  void decode_inline(std::span<const std::uint8_t> frame, std::vector<FrameField>& out, bool borrow) const;
  [[gnu::noinline]] void decode_csv(std::span<const std::uint8_t> frame, std::vector<FrameField>& out,
                                    bool borrow) const;
};

std::vector<FieldPlan> plan_fields(const FrameTemplate& tpl);

// A template's decoded fields, resolved once. When every field is a little-endian integer or
// float32 (no csv, no text), a frame long enough to hold them all is written by one tight loop
// over plain steps; any other frame takes the general path. Lends the template's field texts.
class FieldDecoder {
 public:
  FieldDecoder() = default;
  explicit FieldDecoder(const FrameTemplate& tpl);
  // As decode_planned_over.
  void decode_over(std::span<const std::uint8_t> frame, std::vector<FrameField>& out) const;

 private:
  struct Step {
    std::uint64_t offset;
    FieldPlan::Fast op;
    double scale;
    double offset_value;
    Text id, name;
  };
  std::vector<FieldPlan> plans_;
  std::vector<Step> steps_;      // empty unless every plan has a one-step read
  std::uint64_t holds_all_ = 0;  // the frame length from which every field is in bounds
};
// Every plan's decode in turn, appended to `out`.
void decode_planned(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                    std::vector<FrameField>& out, bool borrow = false);
// The same with the fields lent from the template, written over `out` from its first field on
// (their storage kept); `out` ends up holding exactly this frame's fields.
void decode_planned_over(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                         std::vector<FrameField>& out);

}  // namespace velkor
