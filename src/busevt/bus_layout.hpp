// The byte layouts of the channel messages, declared once: each section's fields with their
// types and offsets from the section's start (little-endian host integers). The encoder
// writes through these fields; the page's reader declares the same table in
// web/shell/busLayout.ts, and tests/fixtures/bus_messages.json holds both to one copy.
//
//   received bytes (kind 2): rx_head, then byte_count bytes
//   sent bytes (kind 3):     tx_head, then byte_count bytes
//   frame batch (kind 1):    frames_head; text_count x (text_entry, then length UTF-8 bytes);
//                            row_count; per row: row_head, [row_bytes then byte_count bytes
//                            when has_bytes is 1], row_fields, field_count x (field,
//                            [field_text when has_text is 1])
//   totals (kind 4):         totals_head; tpl_count x (totals_tpl, text_entry, then length
//                            UTF-8 bytes of the template id)
//   gap (kind 5):            gap_head alone: messages were dropped here
//   preview (kind 6):        as totals, its kind byte aside: the newest totals, written ahead
//                            of messages that still wait for the page
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "lib/app.hpp"

namespace velkor::wire {

// The first byte of every channel message. Totals: what the bus sent on this registration of
// the channel so far (a page counts what it got against it); Gap: the shell's mark where it
// dropped messages for a slow page; Preview: the shell's copy of the newest totals, written
// ahead of what still waits for a slow page (it counts messages the page has yet to read).
enum class Kind : std::uint8_t {
  Frames = 1,
  Rx = 2,
  Tx = 3,
  Totals = 4,
  Gap = kChannelGapMark,
  Preview = kChannelPreviewMark
};

// A text id that names no text (a row without error).
inline constexpr std::uint16_t kNoText = 0xFFFF;

template <typename T>
struct Field {
  using type = T;
  std::string_view name;
  std::size_t at;
};

template <typename T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
}

// The fields of one section, in order; each starts where the one before it ends.
template <typename... T>
struct Section {
  std::string_view name;
  std::tuple<Field<T>...> fields;
  constexpr std::size_t size() const {
    return std::apply([](const auto&... f) { return (sizeof(typename std::decay_t<decltype(f)>::type) + ... + 0); },
                      fields);
  }
  constexpr bool contiguous() const {
    std::size_t next = 0;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
          ((ok = ok && f.at == next, next += sizeof(typename std::decay_t<decltype(f)>::type)), ...);
        },
        fields);
    return ok;
  }
};
template <typename... T>
Section(std::string_view, std::tuple<Field<T>...>) -> Section<T...>;

// Writes one field of a section starting at `base`.
template <typename T>
inline void put(std::uint8_t* base, Field<T> f, std::type_identity_t<T> v) {
  std::memcpy(base + f.at, &v, sizeof v);
}
// Reads one field of a section starting at `base` (for tests and readers of the wire).
template <typename T>
inline T get(const std::uint8_t* base, Field<T> f) {
  T v;
  std::memcpy(&v, base + f.at, sizeof v);
  return v;
}

namespace rx {
inline constexpr Field<std::uint8_t> kind{"kind", 0};
inline constexpr Field<std::uint64_t> ts_first{"tsFirst", 1};
inline constexpr Field<std::uint64_t> ts_last{"tsLast", 9};
inline constexpr Field<std::uint64_t> emit_ts{"emitTs", 17};
inline constexpr Field<std::uint32_t> byte_count{"byteCount", 25};
}  // namespace rx
inline constexpr Section rx_head{"rxHead",
                                 std::tuple{rx::kind, rx::ts_first, rx::ts_last, rx::emit_ts, rx::byte_count}};

namespace tx {
inline constexpr Field<std::uint8_t> kind{"kind", 0};
inline constexpr Field<std::uint64_t> ts{"ts", 1};
inline constexpr Field<std::uint32_t> byte_count{"byteCount", 9};
}  // namespace tx
inline constexpr Section tx_head{"txHead", std::tuple{tx::kind, tx::ts, tx::byte_count}};

namespace frames {
inline constexpr Field<std::uint8_t> kind{"kind", 0};
inline constexpr Field<std::uint64_t> emit_ts{"emitTs", 1};
inline constexpr Field<std::uint64_t> total{"total", 9};
inline constexpr Field<std::uint64_t> errors{"errors", 17};
inline constexpr Field<std::uint64_t> dropped{"dropped", 25};
inline constexpr Field<std::uint16_t> text_count{"textCount", 33};
}  // namespace frames
inline constexpr Section frames_head{"framesHead", std::tuple{frames::kind, frames::emit_ts, frames::total,
                                                              frames::errors, frames::dropped, frames::text_count}};

namespace text_entry {
inline constexpr Field<std::uint16_t> length{"length", 0};
}
inline constexpr Section text_entry_section{"textEntry", std::tuple{text_entry::length}};

namespace rows {
inline constexpr Field<std::uint32_t> row_count{"rowCount", 0};
}
inline constexpr Section rows_section{"rows", std::tuple{rows::row_count}};

namespace row {
inline constexpr Field<std::uint16_t> tpl_id{"tplId", 0};
inline constexpr Field<std::uint16_t> tpl_name{"tplName", 2};
inline constexpr Field<std::uint16_t> color{"color", 4};
inline constexpr Field<std::uint64_t> ts_ms{"tsMs", 6};
inline constexpr Field<std::uint64_t> seq{"seq", 14};
inline constexpr Field<std::uint32_t> len{"len", 22};
inline constexpr Field<std::uint8_t> valid{"valid", 26};
inline constexpr Field<std::uint16_t> error{"error", 27};
inline constexpr Field<std::uint8_t> has_bytes{"hasBytes", 29};
}  // namespace row
inline constexpr Section row_head{"rowHead", std::tuple{row::tpl_id, row::tpl_name, row::color, row::ts_ms, row::seq,
                                                        row::len, row::valid, row::error, row::has_bytes}};

namespace row_bytes {
inline constexpr Field<std::uint32_t> byte_count{"byteCount", 0};
}
inline constexpr Section row_bytes_section{"rowBytes", std::tuple{row_bytes::byte_count}};

namespace row_fields {
inline constexpr Field<std::uint16_t> field_count{"fieldCount", 0};
}
inline constexpr Section row_fields_section{"rowFields", std::tuple{row_fields::field_count}};

namespace field {
inline constexpr Field<std::uint16_t> id{"id", 0};
inline constexpr Field<std::uint16_t> name{"name", 2};
inline constexpr Field<double> raw{"raw", 4};
inline constexpr Field<double> value{"value", 12};
inline constexpr Field<std::uint8_t> has_text{"hasText", 20};
}  // namespace field
inline constexpr Section field_section{"field",
                                       std::tuple{field::id, field::name, field::raw, field::value, field::has_text}};

namespace field_text {
inline constexpr Field<std::uint16_t> text{"text", 0};
}
inline constexpr Section field_text_section{"fieldText", std::tuple{field_text::text}};

namespace totals {
inline constexpr Field<std::uint8_t> kind{"kind", 0};
inline constexpr Field<std::uint64_t> registration{"registration", 1};
inline constexpr Field<std::uint64_t> total{"total", 9};
inline constexpr Field<std::uint64_t> errors{"errors", 17};
inline constexpr Field<std::uint64_t> dropped{"dropped", 25};
inline constexpr Field<std::uint64_t> rx_bytes{"rxBytes", 33};
inline constexpr Field<std::uint64_t> tx_bytes{"txBytes", 41};
inline constexpr Field<std::uint16_t> tpl_count{"tplCount", 49};
}  // namespace totals
inline constexpr Section totals_head{
    "totalsHead", std::tuple{totals::kind, totals::registration, totals::total, totals::errors, totals::dropped,
                             totals::rx_bytes, totals::tx_bytes, totals::tpl_count}};

namespace totals_tpl {
inline constexpr Field<std::uint64_t> ok{"ok", 0};
inline constexpr Field<std::uint64_t> err{"err", 8};
}  // namespace totals_tpl
inline constexpr Section totals_tpl_section{"totalsTemplate", std::tuple{totals_tpl::ok, totals_tpl::err}};

namespace gap {
inline constexpr Field<std::uint8_t> kind{"kind", 0};
}
inline constexpr Section gap_head{"gapHead", std::tuple{gap::kind}};

// Every section, for the check against the golden layout.
inline constexpr auto kSections = std::tuple{rx_head,           tx_head,
                                             frames_head,       text_entry_section,
                                             rows_section,      row_head,
                                             row_bytes_section, row_fields_section,
                                             field_section,     field_text_section,
                                             totals_head,       totals_tpl_section,
                                             gap_head};

static_assert(std::apply([](const auto&... s) { return (s.contiguous() && ...); }, kSections),
              "each field starts where the one before it ends");

}  // namespace velkor::wire
