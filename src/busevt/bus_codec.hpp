// Byte layouts of the channel messages (all little-endian) and the JSON forms of the
// fallback events. The page's channel decoder reads these field by field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/json_read.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

// Standard base64 with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encode_rx_message(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                                            std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_tx_message(std::uint64_t ts, std::span<const std::uint8_t> bytes);

// A frame batch as one type-1 message, or several when its string table would pass 65,535
// texts (each continuation carries the same counters). Texts longer than 65,535 bytes are
// cut at a code-point boundary; a row whose own texts cannot fit one table keeps the
// fields that fit. Every count agrees with what follows it.
std::vector<std::vector<std::uint8_t>> encode_frames_messages(const FrameBatch& batch);

// Limits of the type-1 layout.
inline constexpr std::size_t kMaxTableTexts = 65535;  // ids 0..65534; 65535 = no error
inline constexpr std::size_t kMaxTextBytes = 65535;
inline constexpr std::size_t kMaxRowFields = 65535;
// Longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t limit);

std::string rx_json(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                    std::span<const std::uint8_t> bytes);
std::string tx_json(std::uint64_t ts, std::span<const std::uint8_t> bytes);

}  // namespace velkor
