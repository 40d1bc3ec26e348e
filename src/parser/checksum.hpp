// Checksum algorithms and the check of a complete frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parser/rules.hpp"

namespace velkor {

enum class ChecksumAlgo : std::uint8_t { None, Sum8, Xor8, SumAdd, Crc16Modbus, Crc16Ccitt, Crc32, Unknown };

ChecksumAlgo checksum_algo(std::string_view name);

// A checksum a template may name and the bytes its stored value takes: one row each, declared
// once in checksum.cpp. The page's table (web/views/common/ruleNames.ts) is held to it by
// tests/fixtures/rule_names.json.
struct ChecksumRow {
  std::string_view name;
  ChecksumAlgo algo;
  std::size_t width;  // 0 for "none", which checks nothing
};
std::span<const ChecksumRow> checksum_rows();
// The width of the stored value of a name the table does not know.
inline constexpr std::size_t kOtherChecksumWidth = 1;
// Every checksum name a template may give ("none" among them), in the table's order.
std::span<const std::string_view> checksum_names();
// Width of the stored value, by the table: 4 for crc32, 2 for sumadd and the CRC-16s, 1 for
// sum8, xor8 and names it does not know, 0 for "none".
std::size_t checksum_width(std::string_view algo);
std::size_t checksum_width(ChecksumAlgo algo);
// 0 for a name it does not know.
std::uint32_t compute_checksum(std::string_view algo, std::span<const std::uint8_t> bytes);
std::uint32_t compute_checksum(ChecksumAlgo algo, std::span<const std::uint8_t> bytes);

struct ChecksumResult {
  enum Kind { NoChecksum, Passed, Failed } kind = NoChecksum;
  std::string error;  // for Failed
};

ChecksumResult verify_checksum(const FrameTemplate& tpl, std::span<const std::uint8_t> frame);

// The parts of a template's checksum settings that the check needs, resolved once.
struct ChecksumPlan {
  ChecksumAlgo algo = ChecksumAlgo::None;  // None: no check
  std::size_t width = 0;
  std::optional<std::uint64_t> field_pos;  // offset of the first field with role "checksum"
  std::int32_t coverage_start = 0;
  std::int32_t coverage_end = 0;
  bool big_endian = false;

  static ChecksumPlan of(const FrameTemplate& tpl);
  // No error text: passed (or no checksum). Failed: returns false and fills `error`.
  bool verify(std::span<const std::uint8_t> frame, std::string& error) const;
  // The same check without the text.
  bool passes(std::span<const std::uint8_t> frame) const;

  bool operator==(const ChecksumPlan&) const = default;

 private:
  enum class Fault : std::uint8_t { None, PositionOutside, FieldOutside, EmptyCoverage, Mismatch };
  Fault check(std::span<const std::uint8_t> frame, std::uint32_t& computed, std::uint32_t& stored) const;
};

}  // namespace velkor
