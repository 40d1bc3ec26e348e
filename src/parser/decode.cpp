/*
 * Turns a template's field list into plans once, then uses those plans to turn the bytes of each
 * frame into rows of raw number, scaled value and optional text. Planning settles byte order,
 * width, scale and the kind of read, so the per-frame code compares no type or role names.
 * Fixed-width fields are bounds-checked and read in place, while csv fields take the rest of the
 * frame and may yield several rows. Plans and decoders point into the template they were built
 * from, so it must stay alive and unmoved while they are used. The decode-over paths reuse rows of
 * an earlier frame, so each write must also clear what the old row held.
 */
#include "parser/decode.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "parser/checksum.hpp"

namespace velkor {
namespace {

// A field with any other role gets no plan and so no row; a "checksum" field, for example, is left
// out of the decoded output.
bool decoded_role(std::string_view role) {
  return role == "id" || role == "seq" || role == "data" || role == "length" || role == "payload";
}

// Copies through memcpy because a field may start at any offset, where a direct cast could be
// misaligned. The bytes are taken in host order, so callers use it only where the host is
// little-endian.
template <typename T>
inline T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes 01 02 03 give 0x010203 when big and 0x030201 when not. The memcpy cases are a shortcut
// for common widths on a little-endian host and give the same result as the loop below.
inline std::uint64_t read_unsigned(std::span<const std::uint8_t> b, bool big) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (!big) {
      switch (b.size()) {
        case 1:
          return b[0];
        case 2: {
          std::uint16_t x;
          std::memcpy(&x, b.data(), 2);
          return x;
        }
        case 4: {
          std::uint32_t x;
          std::memcpy(&x, b.data(), 4);
          return x;
        }
        case 8:
          std::memcpy(&v, b.data(), 8);
          return v;
        default:
          break;
      }
    }
  }
  if (big) {
    for (auto x : b) v = (v << 8) | x;  // wider than 8 bytes: the last 8 remain
  } else {
    // The modulo keeps the shift below 64, since shifting a 64-bit value by 64 or more is
    // undefined.
    for (std::size_t k = 0; k < b.size(); ++k) v |= static_cast<std::uint64_t>(b[k]) << (8 * (k % 8));
  }
  return v;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must already be in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// digits with an optional point (one digit at least), then an optional exponent with digits.
bool decimal_syntax(std::string_view s, bool& above_one) {
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  std::size_t lead_zeros = 0;
  bool nonzero_seen = false;
  // The magnitude is the power of ten p when the number is written as 0.d... × 10^p, with d its
  // first non-zero digit.
  long long first_nonzero_pos = 0;  // decimal magnitude of the first non-zero digit
  while (i < s.size() && is_digit(s[i])) {
    if (s[i] != '0' && !nonzero_seen) nonzero_seen = true;
    if (!nonzero_seen) ++lead_zeros;
    ++i, ++int_digits;
  }
  // Leading zeros do not count: "0012" has four digits and two zeros, which gives 2.
  if (nonzero_seen) first_nonzero_pos = static_cast<long long>(int_digits - lead_zeros);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++frac_digits;
      if (!nonzero_seen && s[i] != '0') {
        nonzero_seen = true;
        // "0.5" gives 0 and "0.05" gives -1, continuing the scale used for whole digits.
        first_nonzero_pos = -static_cast<long long>(frac_digits) + 1;
      }
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::size_t ed = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Once the exponent is this large, further digits are still consumed and checked but no
      // longer added, so a long exponent cannot overflow.
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
      ++i, ++ed;
    }
    if (ed == 0) return false;
    if (neg) exp = -exp;
  }
  if (i != s.size()) return false;
  // "0.05e3" has magnitude -1 + 3 = 2, so it is above one, while "1e-400" has 1 - 400 and is not.
  // Zero is never above one, whatever its exponent.
  above_one = nonzero_seen && first_nonzero_pos + exp > 0;
  return true;
}

// F sets the precision: "0.1" read as float is rounded to float first and then widened, so it
// differs from the double 0.1. The sign is taken off here because from_chars refuses a leading
// '+', and the syntax check then turns away a second sign.
template <typename F>
std::optional<double> parse_float(std::string_view s) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool above_one = false;
  if (!decimal_syntax(body, above_one)) return std::nullopt;
  F v{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves v untouched, so the
  // magnitude decides: as float, "1e39" becomes infinity and "1e-60" becomes 0.
  if (ec == std::errc::result_out_of_range) {
    v = above_one ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -static_cast<double>(v) : static_cast<double>(v);
}

// Both limits are inclusive. A '+' is accepted for every type, but a '-' only with allow_minus, so
// even "-0" is refused for the unsigned types.
std::optional<double> parse_int(std::string_view s, bool allow_minus, long long lo, long long hi) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  bool too_big = false;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    if (v > 10000000000LL)
      too_big = true;  // far outside every item range; stop before overflow
    else
      v = v * 10 + (c - '0');
  }
  if (too_big) return std::nullopt;
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<double>(v);
}

}  // namespace

// A missing type, or one whose row is not marked as a csv element, falls back to F32 instead of
// being refused.
CsvNumber csv_number_type(const std::optional<std::string>& t) {
  if (!t) return CsvNumber::F32;
  const FieldType type = field_type(*t);
  if (!field_type_row(type).csv_element) return CsvNumber::F32;
  switch (type) {
    case FieldType::Int8:
      return CsvNumber::I8;
    case FieldType::Int16:
      return CsvNumber::I16;
    case FieldType::Int32:
      return CsvNumber::I32;
    case FieldType::Uint8:
      return CsvNumber::U8;
    case FieldType::Uint16:
      return CsvNumber::U16;
    case FieldType::Uint32:
      return CsvNumber::U32;
    case FieldType::Float64:
      return CsvNumber::F64;
    default:
      return CsvNumber::F32;
  }
}

// The whole text must be the number, so the caller trims it first. Out-of-range integers are
// refused, not clamped: "300" as U8 gives nullopt.
std::optional<double> parse_csv_number(std::string_view s, CsvNumber type) {
  switch (type) {
    case CsvNumber::I8:
      return parse_int(s, true, -128, 127);
    case CsvNumber::I16:
      return parse_int(s, true, -32768, 32767);
    case CsvNumber::I32:
      return parse_int(s, true, -2147483648LL, 2147483647LL);
    case CsvNumber::U8:
      return parse_int(s, false, 0, 255);
    case CsvNumber::U16:
      return parse_int(s, false, 0, 65535);
    case CsvNumber::U32:
      return parse_int(s, false, 0, 4294967295LL);
    case CsvNumber::F64:
      return parse_float<double>(s);
    case CsvNumber::F32:
      return parse_float<float>(s);
  }
  return std::nullopt;
}

// A declared size counts only for types whose row is marked sized; for the others it is ignored
// and the row's width holds.
std::uint64_t field_width(const FieldDef& f) {
  const FieldTypeRow& row = field_type_row(f.type);
  return row.sized ? f.size.value_or(row.width) : row.width;
}

// The plan keeps a pointer to `f`, not a copy, so it is valid only while that FieldDef stays where
// it is.
std::optional<FieldPlan> FieldPlan::of(const FrameTemplate& tpl, const FieldDef& f) {
  if (!decoded_role(f.role)) return std::nullopt;
  FieldPlan p;
  p.def = &f;
  switch (f.type) {
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
      p.kind = Kind::Signed;
      break;
    case FieldType::Float32:
      p.kind = Kind::Float32;
      break;
    case FieldType::Float64:
      p.kind = Kind::Float64;
      break;
    case FieldType::Bits:
      p.kind = Kind::Bits;
      break;
    case FieldType::Bcd:
      p.kind = Kind::Bcd;
      break;
    case FieldType::Ascii:
      p.kind = Kind::Ascii;
      break;
    case FieldType::Csv:
      p.kind = Kind::Csv;
      break;
    case FieldType::Uint8:
    case FieldType::Uint16:
    case FieldType::Uint32:
    case FieldType::Other:
      p.kind = Kind::Unsigned;
      break;
  }
  // Any endian text other than "big", or a type whose row has no byte order, is read as
  // little-endian.
  p.big_endian = field_type_row(f.type).byte_order && f.endian == "big";
  p.offset = f.offset;
  p.width = field_width(f);
  p.scale = f.scale.value_or(1.0);
  p.offset_value = f.offset_value.value_or(0.0);
  if (f.bits) {
    p.bit_index = f.bits->index;
    p.bit_count = f.bits->count;
  }
  // Fast reads take host-order bytes, so big-endian fields stay on the general path, as do
  // float64, bits, bcd, ascii and csv.
  if (!p.big_endian) {
    if (p.kind == Kind::Unsigned && p.width == 1)
      p.fast = Fast::U8;
    else if (p.kind == Kind::Signed && p.width == 1)
      p.fast = Fast::I8;
    else if (p.kind == Kind::Unsigned && p.width == 2)
      p.fast = Fast::U16;
    else if (p.kind == Kind::Signed && p.width == 2)
      p.fast = Fast::I16;
    else if (p.kind == Kind::Unsigned && p.width == 4)
      p.fast = Fast::U32;
    else if (p.kind == Kind::Signed && p.width == 4)
      p.fast = Fast::I32;
    else if (p.kind == Kind::Float32 && p.width == 4)
      p.fast = Fast::F32;
  }
  if (p.kind == Kind::Csv) {
    // An empty delimiter would match at the current position each time and never move the split
    // forward, so it becomes a comma.
    p.csv_delim = (f.csv_delim && !f.csv_delim->empty()) ? *f.csv_delim : ",";
    p.csv_number = csv_number_type(f.csv_type);
    const Boundary& b = tpl.boundary;
    // Bytes at the frame's end that are not csv text. A 2-byte footer and a crc32 with a negative
    // coverage_end give 2 + 4 = 6.
    std::uint64_t tail = 0;
    if (b.mode == BoundaryMode::Footer && b.footer_bytes) tail += b.footer_bytes->size();
    if (tpl.checksum && tpl.checksum->algo != "none" && tpl.checksum->coverage_end < 0)
      tail += checksum_width(tpl.checksum->algo);
    p.csv_tail = tail;
  }
  return p;
}

// Puts out one row with the whole text, then one per piece that reads as a number. Items are
// numbered by position, so "1.5,x,3" in a field with id "d" gives d, d#1 and d#3.
void FieldPlan::decode_csv(std::span<const std::uint8_t> frame, std::vector<FrameField>& out, bool borrow) const {
  const std::uint64_t len = frame.size();
  {
    const std::uint64_t end = csv_tail > len ? 0 : len - csv_tail;
    // Covers a frame too short for the tail as well, where end is 0, and keeps end - offset below
    // from wrapping.
    if (end <= offset) return;
    FrameField whole;
    whole.id = borrow ? Text::borrow(def->id) : Text(def->id);
    whole.name = borrow ? Text::borrow(def->name) : Text(def->name);
    std::string text;
    append_utf8_lossy(text, frame.subspan(offset, end - offset));
    const std::string_view all(text);
    std::size_t pos = 0;
    std::vector<FrameField> items;
    // Blank and non-numeric pieces use up a number too. Whatever follows the 64th piece appears
    // only in the whole text.
    for (int n = 1; n <= 64; ++n) {
      const std::size_t hit = all.find(csv_delim, pos);
      const std::string_view piece =
          all.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos);
      const std::string_view trimmed = trim_unicode_space(piece);
      if (!trimmed.empty()) {
        if (auto num = parse_csv_number(trimmed, csv_number)) {
          FrameField item;
          item.id = def->id + "#" + std::to_string(n);
          item.name = def->name + std::to_string(n);
          item.raw = *num;
          item.value = item.raw * scale + offset_value;
          items.push_back(std::move(item));
        }
      }
      if (hit == std::string_view::npos) break;
      pos = hit + csv_delim.size();
    }
    // The text is moved only after the loop, because the pieces are views into it.
    whole.text = std::move(text);
    out.push_back(std::move(whole));
    for (auto& item : items) out.push_back(std::move(item));
  }
}

// Expects exactly the field's `width` bytes, already checked against the frame. `f` may be a
// reused row, so raw, value and text are all set or cleared on every path.
[[gnu::always_inline]] inline void FieldPlan::fill(std::span<const std::uint8_t> bytes, FrameField& f) const {
  double raw = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (fast != Fast::No) {
      const std::uint8_t* b = bytes.data();
      switch (fast) {
        case Fast::U8:
          raw = b[0];
          break;
        case Fast::I8:
          raw = static_cast<std::int8_t>(b[0]);
          break;
        case Fast::U16:
          raw = load<std::uint16_t>(b);
          break;
        case Fast::I16:
          raw = load<std::int16_t>(b);
          break;
        case Fast::U32:
          raw = load<std::uint32_t>(b);
          break;
        case Fast::I32:
          raw = load<std::int32_t>(b);
          break;
        case Fast::F32:
          raw = static_cast<double>(load<float>(b));
          break;
        case Fast::No:
          break;
      }
      f.raw = raw;
      f.value = raw * scale + offset_value;
      if (f.text) f.text.reset();
      return;
    }
  }
  switch (kind) {
    case Kind::Unsigned:
      raw = static_cast<double>(read_unsigned(bytes, big_endian));
      break;
    case Kind::Signed: {
      const std::uint64_t u = read_unsigned(bytes, big_endian);
      const unsigned bits = static_cast<unsigned>(width * 8);
      // Moves the field's top bit up to bit 63, then shifts back arithmetically to copy the sign
      // down: the 16-bit 0xFFFE becomes -2. The width must be 1 to 8 bytes for the shift to be
      // defined.
      const std::int64_t s = static_cast<std::int64_t>(u << (64 - bits)) >> (64 - bits);
      raw = static_cast<double>(s);
      break;
    }
    case Kind::Float32:
      raw = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(read_unsigned(bytes, big_endian))));
      break;
    case Kind::Float64:
      raw = std::bit_cast<double>(read_unsigned(bytes, big_endian));
      break;
    case Kind::Bits: {
      // Bits come from the first byte alone: 0xB0 with index 4 and count 3 gives 0xB & 7 = 3. A
      // count of 8 or more takes the full-byte mask.
      const unsigned mask = bit_count < 8 ? (1u << bit_count) - 1 : 0xFFu;
      raw = static_cast<double>((bytes[0] >> (bit_index % 8)) & mask);
      break;
    }
    case Kind::Bcd: {
      std::uint64_t v = 0;
      // Two digits per byte, first byte most significant whatever the endian setting: 0x12 0x34
      // gives 1234. Nibbles above 9 are not refused, so 0x1A counts as 20.
      for (auto x : bytes) v = v * 100 + (x >> 4) * 10 + (x & 0x0F);
      raw = static_cast<double>(v);
      break;
    }
    case Kind::Ascii: {
      // Reuses the row's string, and so its storage, when there is one. raw stays 0 for text,
      // which makes value equal to offset_value.
      std::string& text = f.text ? *f.text : f.text.emplace();
      text.clear();
      append_utf8_lossy(text, bytes);
      break;
    }
    case Kind::Csv:
      break;
  }
  if (kind != Kind::Ascii && f.text) f.text.reset();
  f.raw = raw;
  f.value = raw * scale + offset_value;
}

void FieldPlan::decode(std::span<const std::uint8_t> frame, std::vector<FrameField>& out, bool borrow) const {
  decode_inline(frame, out, borrow);
}

void decode_planned(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                    std::vector<FrameField>& out, bool borrow) {
  // Only a first estimate: a csv plan can add more than one row, and a field outside the frame
  // adds none.
  out.reserve(out.size() + plans.size());
  for (const FieldPlan& p : plans) p.decode_inline(frame, out, borrow);
}

void decode_planned_over(const std::vector<FieldPlan>& plans, std::span<const std::uint8_t> frame,
                         std::vector<FrameField>& out) {
  // Rows before `used` belong to this frame; those from it on are left from an earlier one and may
  // be overwritten.
  std::size_t used = 0;
  const std::uint64_t len = frame.size();
  if (out.capacity() < plans.size()) out.reserve(plans.size());
  for (const FieldPlan& p : plans) {
    if (p.kind == FieldPlan::Kind::Csv) {
      // decode_csv appends, so the leftover rows must go first or its rows would land behind them.
      out.resize(used);
      p.decode_csv(frame, out, true);
      used = out.size();
      continue;
    }
    // Compared by subtraction because offset + width could wrap. A field that does not fit is
    // skipped without advancing `used`, so the rows stay contiguous.
    if (p.offset > len || p.width > len - p.offset) continue;
    FrameField& f = used < out.size() ? out[used] : out.emplace_back();
    ++used;
    // A row written over keeps its template's field texts: mostly nothing to set.
    if (!f.id.same_storage(Text::borrow(p.def->id))) f.id = Text::borrow(p.def->id);
    if (!f.name.same_storage(Text::borrow(p.def->name))) f.name = Text::borrow(p.def->name);
    p.fill(frame.subspan(p.offset, p.width), f);
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(used), out.end());
}

inline void FieldPlan::decode_inline(std::span<const std::uint8_t> frame, std::vector<FrameField>& out,
                                     bool borrow) const {
  if (kind == Kind::Csv) {
    decode_csv(frame, out, borrow);
    return;
  }
  const std::uint64_t len = frame.size();
  // A frame too short for this field gets no row for it, rather than a zero or a partial value.
  if (offset > len || width > len - offset) return;
  FrameField& f = out.emplace_back();
  f.id = borrow ? Text::borrow(def->id) : Text(def->id);
  f.name = borrow ? Text::borrow(def->name) : Text(def->name);
  fill(frame.subspan(offset, width), f);
}

std::vector<FieldPlan> plan_fields(const FrameTemplate& tpl) {
  std::vector<FieldPlan> plans;
  for (const FieldDef& f : tpl.fields) {
    if (auto p = FieldPlan::of(tpl, f)) plans.push_back(std::move(*p));
  }
  return plans;
}

// An empty steps_ is what sends decode_over to the general path, so one plan without a fast read,
// or a host that is not little-endian, leaves it empty.
FieldDecoder::FieldDecoder(const FrameTemplate& tpl) : plans_(plan_fields(tpl)) {
  if constexpr (std::endian::native != std::endian::little) return;
  for (const FieldPlan& p : plans_) {
    if (p.fast == FieldPlan::Fast::No) {
      steps_.clear();
      return;
    }
    steps_.push_back({p.offset, p.fast, p.scale, p.offset_value, Text::borrow(p.def->id), Text::borrow(p.def->name)});
    // A U16 at offset 0 and an F32 at offset 4 give max(2, 8) = 8.
    holds_all_ = std::max(holds_all_, p.offset + p.width);
  }
}

void FieldDecoder::decode_over(std::span<const std::uint8_t> frame, std::vector<FrameField>& out) const {
  // This single length check stands in for the per-field bounds checks, which the loop below
  // omits. A shorter frame goes to the general path, which still decodes the fields that fit.
  if (steps_.empty() || frame.size() < holds_all_) {
    decode_planned_over(plans_, frame, out);
    return;
  }
  // Every step writes exactly one row here, so row i belongs to step i and no leftover rows need
  // removing afterwards.
  if (out.size() != steps_.size()) out.resize(steps_.size());
  FrameField* f = out.data();
  const std::uint8_t* const b = frame.data();
  for (const Step& s : steps_) {
    if (!f->id.same_storage(s.id)) f->id = s.id;
    if (!f->name.same_storage(s.name)) f->name = s.name;
    const std::uint8_t* at = b + s.offset;
    double raw = 0;
    switch (s.op) {
      case FieldPlan::Fast::U8:
        raw = at[0];
        break;
      case FieldPlan::Fast::I8:
        raw = static_cast<std::int8_t>(at[0]);
        break;
      case FieldPlan::Fast::U16:
        raw = load<std::uint16_t>(at);
        break;
      case FieldPlan::Fast::I16:
        raw = load<std::int16_t>(at);
        break;
      case FieldPlan::Fast::U32:
        raw = load<std::uint32_t>(at);
        break;
      case FieldPlan::Fast::I32:
        raw = load<std::int32_t>(at);
        break;
      case FieldPlan::Fast::F32:
        raw = static_cast<double>(load<float>(at));
        break;
      case FieldPlan::Fast::No:
        break;
    }
    f->raw = raw;
    f->value = raw * s.scale + s.offset_value;
    // The rows may last have been filled through another template with text fields.
    if (f->text) f->text.reset();
    ++f;
  }
}

// Plans afresh on each call and leaves `borrow` false, so the returned rows are not lent texts
// from `tpl`.
std::vector<FrameField> decode_fields(const FrameTemplate& tpl, std::span<const std::uint8_t> frame) {
  std::vector<FrameField> out;
  for (const FieldPlan& p : plan_fields(tpl)) p.decode(frame, out);
  return out;
}

}  // namespace velkor
