/*
 * Computes the checksums a frame template can name and compares them with the value stored in a
 * frame. The template's texts are resolved once into a ChecksumPlan, so checking a frame needs no
 * string comparison. The plan locates the stored value and the covered bytes, tests both against
 * the frame's length, and only then computes and compares. One check serves both the plain yes or
 * no and the version that words the fault. The CRC tables are built at first use and constant from
 * then on.
 */
#include "parser/checksum.hpp"

#include <array>
#include <utility>

namespace velkor {
namespace {

// Entry i is what eight bit steps make of byte i, so a CRC loop can take a whole byte at a time.
// modbus and crc32 shift right, low bit first; ccitt shifts left with the byte in the upper half.
// For example, ccitt[1] moves 0100h up to 8000h in seven steps, and the eighth gives 1021h.
struct Tables {
  std::array<std::uint16_t, 256> modbus{};
  std::array<std::uint16_t, 256> ccitt{};
  std::array<std::uint32_t, 256> crc32{};
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t m = i, c = i << 8, r = i;
      for (int k = 0; k < 8; ++k) {
        m = (m & 1) ? (m >> 1) ^ 0xA001u : m >> 1;
        c = (c & 0x8000u) ? ((c << 1) ^ 0x1021u) & 0xFFFFu : (c << 1) & 0xFFFFu;
        r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      }
      modbus[i] = static_cast<std::uint16_t>(m);
      ccitt[i] = static_cast<std::uint16_t>(c);
      crc32[i] = r;
    }
  }
};

const Tables& tables() {
  // The language makes this initialisation happen once, even when several threads arrive together.
  static const Tables t;
  return t;
}

// Upper-case hex digits, at least two.
std::string hex2(std::uint32_t v) {
  char buf[8];
  char* p = buf + sizeof buf;
  // Digits are written from the end of the buffer, which holds the eight of a 32-bit value. The do
  // loop gives 0 one digit, and the padding makes it "00"; 1A3h stays "1A3".
  do {
    *--p = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  if (buf + sizeof buf - p < 2) *--p = '0';
  return std::string(p, buf + sizeof buf);
}

// The checksums a template may name, and the width of each one's stored value: the one table
// of them, in the order of ChecksumAlgo.
constexpr ChecksumRow kChecksums[] = {
    {"none", ChecksumAlgo::None, 0},
    {"sum8", ChecksumAlgo::Sum8, 1},
    {"xor8", ChecksumAlgo::Xor8, 1},
    {"sumadd", ChecksumAlgo::SumAdd, 2},
    {"crc16_modbus", ChecksumAlgo::Crc16Modbus, 2},
    {"crc16_ccitt", ChecksumAlgo::Crc16Ccitt, 2},
    {"crc32", ChecksumAlgo::Crc32, 4},
};

// Checked at compile time because checksum_width uses the enum value as a row index. Unknown must
// equal the number of rows, which puts it just past the end.
constexpr bool in_algo_order() {
  for (std::size_t i = 0; i < std::size(kChecksums); ++i)
    if (static_cast<std::size_t>(kChecksums[i].algo) != i) return false;
  return static_cast<std::size_t>(ChecksumAlgo::Unknown) == std::size(kChecksums);
}
static_assert(in_algo_order(), "kChecksums holds one row per ChecksumAlgo, in its order");

constexpr auto kChecksumNames = [] {
  std::array<std::string_view, std::size(kChecksums)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kChecksums[i].name;
  return names;
}();

}  // namespace

// The match is exact, including case: "CRC32" gives Unknown.
ChecksumAlgo checksum_algo(std::string_view name) {
  for (const ChecksumRow& row : kChecksums) {
    if (row.name == name) return row.algo;
  }
  return ChecksumAlgo::Unknown;
}

std::span<const std::string_view> checksum_names() { return kChecksumNames; }

std::span<const ChecksumRow> checksum_rows() { return kChecksums; }

std::size_t checksum_width(ChecksumAlgo algo) {
  const auto i = static_cast<std::size_t>(algo);
  // Unknown fails the bound and gets the fallback width.
  return i < std::size(kChecksums) ? kChecksums[i].width : kOtherChecksumWidth;
}

std::size_t checksum_width(std::string_view algo) { return checksum_width(checksum_algo(algo)); }

std::uint32_t compute_checksum(ChecksumAlgo algo, std::span<const std::uint8_t> bytes) {
  switch (algo) {
    // Sums in 32 bits: wrapping there keeps the low byte that counts.
    case ChecksumAlgo::Sum8: {
      std::uint32_t s = 0;
      const std::uint8_t* p = bytes.data();
      std::size_t n = bytes.size();
      for (; n >= 4; n -= 4, p += 4) s += 0u + p[0] + p[1] + p[2] + p[3];
      for (; n > 0; --n, ++p) s += *p;
      return s & 0xFFu;
    }
    case ChecksumAlgo::Xor8: {
      std::uint32_t s = 0;
      for (auto b : bytes) s ^= b;
      return s;
    }
    case ChecksumAlgo::SumAdd: {
      // Four bytes a step: the second sum takes the first one four times, each byte by the
      // number of sums it is part of.
      std::uint32_t a = 0, b2 = 0;
      const std::uint8_t* p = bytes.data();
      std::size_t n = bytes.size();
      for (; n >= 4; n -= 4, p += 4) {
        // b2 must be updated before a, as it needs the sum from before these four bytes. For 01 02
        // 03 04 from zero, b2 is 4 + 6 + 6 + 4 = 20, the same as the running sums 1 + 3 + 6 + 10,
        // and a is 10; the result is 140Ah.
        b2 += 4 * a + 4u * p[0] + 3u * p[1] + 2u * p[2] + p[3];
        a += 0u + p[0] + p[1] + p[2] + p[3];
      }
      for (; n > 0; --n, ++p) {
        a += *p;
        b2 += a;
      }
      return (b2 & 0xFFu) << 8 | (a & 0xFFu);
    }
    case ChecksumAlgo::Crc16Modbus: {
      const auto& t = tables().modbus;
      // Both 16-bit CRCs start from FFFFh, so that is also their result for no bytes. The text
      // "123456789" gives 4B37h here and 29B1h for ccitt.
      std::uint32_t crc = 0xFFFF;
      for (auto b : bytes) crc = (crc >> 8) ^ t[(crc ^ b) & 0xFF];
      return crc;
    }
    case ChecksumAlgo::Crc16Ccitt: {
      const auto& t = tables().ccitt;
      std::uint32_t crc = 0xFFFF;
      for (auto b : bytes) crc = ((crc << 8) & 0xFFFF) ^ t[((crc >> 8) ^ b) & 0xFF];
      return crc;
    }
    case ChecksumAlgo::Crc32: {
      const auto& t = tables().crc32;
      std::uint32_t crc = 0xFFFFFFFFu;
      for (auto b : bytes) crc = (crc >> 8) ^ t[(crc ^ b) & 0xFF];
      return crc ^ 0xFFFFFFFFu;
    }
    default:
      return 0;
  }
}

std::uint32_t compute_checksum(std::string_view algo, std::span<const std::uint8_t> bytes) {
  return compute_checksum(checksum_algo(algo), bytes);
}

ChecksumPlan ChecksumPlan::of(const FrameTemplate& tpl) {
  ChecksumPlan p;
  if (!tpl.checksum) return p;
  p.algo = checksum_algo(tpl.checksum->algo);
  if (p.algo == ChecksumAlgo::None) return p;
  p.width = checksum_width(p.algo);
  // The first field with the role "checksum" gives the position; without one, check takes the
  // position from coverage_end.
  for (const FieldDef& f : tpl.fields) {
    if (f.role == "checksum") {
      p.field_pos = f.offset;
      break;
    }
  }
  p.coverage_start = tpl.checksum->coverage_start;
  p.coverage_end = tpl.checksum->coverage_end;
  // Any text other than "big" means little-endian.
  p.big_endian = tpl.checksum->endian == "big";
  return p;
}

[[gnu::always_inline]] inline ChecksumPlan::Fault ChecksumPlan::check(std::span<const std::uint8_t> frame,
                                                                      std::uint32_t& computed,
                                                                      std::uint32_t& stored) const {
  if (algo == ChecksumAlgo::None) return Fault::None;
  const std::size_t len = frame.size();
  // Where the stored value sits and where the coverage ends: counted from the frame's end when
  // coverageEnd is negative.
  std::size_t pos, end;
  if (coverage_end >= 0) {
    // Only the end is cut to the frame. The position keeps the full value, so a frame that is too
    // short fails as FieldOutside instead of being compared at the wrong place.
    end = std::min<std::size_t>(static_cast<std::size_t>(coverage_end), len);
    pos = field_pos ? static_cast<std::size_t>(*field_pos) : static_cast<std::size_t>(coverage_end);
  } else {
    // Widened before the sign changes, so the lowest 32-bit value does not overflow. With -2 and a
    // 10-byte frame, back is 2: bytes 0 to 7 are covered and the stored value starts at byte 8.
    const std::size_t back = static_cast<std::size_t>(-static_cast<std::int64_t>(coverage_end));
    end = len >= back ? len - back : 0;
    if (field_pos) {
      pos = static_cast<std::size_t>(*field_pos);
    } else {
      if (len < back) return Fault::PositionOutside;
      pos = len - back;
    }
  }
  // pos > len is tested first, or len - pos would wrap. A 2-byte value at 9 in a 10-byte frame
  // fails, as only one byte is left.
  if (pos > len || width > len - pos) return Fault::FieldOutside;
  const std::size_t start = coverage_start > 0 ? static_cast<std::size_t>(coverage_start) : 0;
  // Must come before the subtraction below, which would wrap when end is smaller than start.
  if (end <= start) return Fault::EmptyCoverage;
  computed = compute_checksum(algo, frame.subspan(start, end - start));
  const std::uint8_t* v = frame.data() + pos;
  // One and two bytes, the common widths, spelled out: this runs once for every candidate frame.
  switch (width) {
    case 1:
      stored = v[0];
      break;
    case 2:
      // The bytes 37 4B read as 374Bh big-endian and 4B37h little-endian.
      stored = big_endian ? (std::uint32_t{v[0]} << 8) | v[1] : (std::uint32_t{v[1]} << 8) | v[0];
      break;
    default:
      stored = 0;
      for (std::size_t k = 0; k < width; ++k)
        stored = big_endian ? (stored << 8) | v[k] : stored | (std::uint32_t{v[k]} << (8 * k));
      break;
  }
  return computed == stored ? Fault::None : Fault::Mismatch;
}

bool ChecksumPlan::passes(std::span<const std::uint8_t> frame) const {
  std::uint32_t computed = 0, stored = 0;
  return check(frame, computed, stored) == Fault::None;
}

bool ChecksumPlan::verify(std::span<const std::uint8_t> frame, std::string& error) const {
  std::uint32_t computed = 0, stored = 0;
  // error is written only on a failure. computed and stored are filled in only when the comparison
  // was reached, so only Mismatch prints them.
  switch (check(frame, computed, stored)) {
    case Fault::None:
      return true;
    case Fault::PositionOutside:
      error = "校验位置越界";
      break;
    case Fault::FieldOutside:
      error = "校验字段越界";
      break;
    case Fault::EmptyCoverage:
      error = "校验覆盖区间为空";
      break;
    case Fault::Mismatch:
      error = "校验失败(计算" + hex2(computed) + "h ≠ 帧内" + hex2(stored) + "h)";
      break;
  }
  return false;
}

ChecksumResult verify_checksum(const FrameTemplate& tpl, std::span<const std::uint8_t> frame) {
  const ChecksumPlan plan = ChecksumPlan::of(tpl);
  if (plan.algo == ChecksumAlgo::None) return {};
  ChecksumResult r;
  r.kind = plan.verify(frame, r.error) ? ChecksumResult::Passed : ChecksumResult::Failed;
  return r;
}

}  // namespace velkor
