/*
 * Pins what each checksum name computes, how wide its stored value is, and how a frame's stored
 * checksum is located and judged. compute_checksum() and checksum_width() are tried directly on
 * short texts. verify() builds a template from pieces of JSON, runs verify_checksum() on a frame
 * given in hex and flattens the result into one string, so a table of layouts can be compared by
 * plain equality. The cases share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "parser/checksum.hpp"
#include "parser_support.hpp"

using namespace velkor;
using test::ascii;
using test::hex;

namespace {

// Names match by exact case: CRC32 computes 0 and Sum8 gets width 1, with no error for either. For
// sumadd on 61 62 63 the running sums modulo 256 are 61, C3 and 26; the last one is the low byte
// and their own sum, 4A, is the high byte, hence 4A26.
TEST(Checksum, CheckValues) {
  struct Case {
    const char* algo;
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"crc16_modbus", "123456789", 0x4B37},
      {"crc16_ccitt", "123456789", 0x29B1},
      {"crc32", "123456789", 0xCBF43926},
      {"sum8", "123456789", 0xDD},
      {"crc16_modbus", "abc", 0x5749},
      {"crc16_ccitt", "abc", 0x514A},
      {"crc32", "abc", 0x352441C2},
      {"sum8", "abc", 0x26},
      {"xor8", "abc", 0x60},
      {"sumadd", "abc", 0x4A26},
      {"CRC32", "abc", 0},
      {"crc16_modbus", "", 0xFFFF},
      {"crc32", "", 0},
  };
  // Empty input is allowed: modbus then returns its start value FFFF, and crc32 returns 0.
  for (const auto& c : cases) EXPECT_EQ(compute_checksum(c.algo, ascii(c.text)), c.value) << c.algo << " " << c.text;
  for (auto [algo, width] : std::initializer_list<std::pair<const char*, std::size_t>>{
           {"crc32", 4}, {"sumadd", 2}, {"crc16_modbus", 2}, {"crc16_ccitt", 2}, {"sum8", 1}, {"xor8", 1}, {"Sum8", 1}})
    EXPECT_EQ(checksum_width(algo), width) << algo;
}

// Both JSON arguments go into the template text as they stand, and a checksum of null means none.
// A failure returns its own message, so a case also pins the wording and the numbers printed in
// it.
std::string verify(std::string_view checksum, std::string_view frame_hex, std::string_view fields = "[]") {
  const FrameTemplate t =
      test::tpl(std::string(R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"x"},"checksum":)") +
                std::string(checksum) + R"(,"fields":)" + std::string(fields) + "}");
  const ChecksumResult r = verify_checksum(t, hex(frame_hex));
  switch (r.kind) {
    case ChecksumResult::NoChecksum:
      return "none";
    case ChecksumResult::Passed:
      return "passed";
    case ChecksumResult::Failed:
      return r.error;
  }
  return "?";
}

// The first field with role checksum places the stored value; without one coverageEnd does,
// counted from the end when negative. With xor8 and coverageEnd 2 on 01 02 03, the range is 01 02,
// the result 03 and the stored byte the one at index 2. An empty range fails even where the
// numbers would agree, as on 00 00 00. Messages print at least two hex digits, so a stored crc32
// of zero reads 00h.
TEST(Checksum, Verification) {
  // A one-byte checksum field at offset 1, away from where coverageEnd would place the value, so a
  // case shows which of the two was used.
  const char* sum_field = R"([{"id":"s","name":"S","role":"checksum","offset":1,"type":"uint8"}])";
  struct Case {
    const char* what;
    const char* checksum;
    const char* frame;
    const char* fields;
    const char* result;
  } cases[] = {
      {"no checksum", "null", "01 02", "[]", "none"},
      {"algo none with a checksum field", R"({"algo":"none"})", "01 02", sum_field, "none"},
      {"sum8 in the last byte", R"({"algo":"sum8","coverageEnd":-1})", "01 02 03", "[]", "passed"},
      {"sum8 mismatch", R"({"algo":"sum8","coverageEnd":-1})", "01 02 3B", "[]", "校验失败(计算03h ≠ 帧内3Bh)"},
      {"sumadd little", R"({"algo":"sumadd","coverageEnd":-2})", "61 62 63 26 4A", "[]", "passed"},
      {"sumadd big", R"({"algo":"sumadd","coverageEnd":-2,"endian":"big"})", "61 62 63 4A 26", "[]", "passed"},
      {"sumadd big read as little", R"({"algo":"sumadd","coverageEnd":-2})", "61 62 63 4A 26", "[]",
       "校验失败(计算4A26h ≠ 帧内264Ah)"},
      {"coverageEnd 0 is empty", R"({"algo":"sum8"})", "01 02 03", "[]", "校验覆盖区间为空"},
      {"coverageEnd 0 with a field", R"({"algo":"sum8"})", "00 00 00", sum_field, "校验覆盖区间为空"},
      {"negative coverageStart covers from the start", R"({"algo":"sum8","coverageStart":-5,"coverageEnd":-1})",
       "01 02 03", "[]", "passed"},
      {"coverageStart at the end", R"({"algo":"sum8","coverageStart":2,"coverageEnd":-1})", "01 02 03", "[]",
       "校验覆盖区间为空"},
      {"position before the frame", R"({"algo":"sum8","coverageEnd":-4})", "01 02 03", "[]", "校验位置越界"},
      {"field beyond the end", R"({"algo":"crc16_modbus","coverageEnd":-1})", "01 02 03",
       R"([{"id":"s","name":"S","role":"checksum","offset":2,"type":"uint16"}])", "校验字段越界"},
      {"positive coverageEnd places the value", R"({"algo":"xor8","coverageEnd":2})", "01 02 03", "[]", "passed"},
      {"positive coverageEnd past the end", R"({"algo":"xor8","coverageEnd":3})", "01 02 03", "[]", "校验字段越界"},
      // the stored byte is covered too: sum(10 00 05) = 15h, stored 00
      {"checksum field inside the covered range", R"({"algo":"sum8","coverageEnd":-1})", "10 00 05 AA", sum_field,
       "校验失败(计算15h ≠ 帧内00h)"},
      {"checksum2 does not place the value", R"({"algo":"sum8","coverageEnd":-1})", "01 02 03",
       R"([{"id":"s","name":"S","role":"checksum2","offset":0,"type":"uint8"}])", "passed"},
      {"the first checksum field wins", R"({"algo":"sum8","coverageEnd":2})", "01 02 09 03",
       R"([{"id":"a","name":"A","role":"checksum","offset":3,"type":"uint8"},{"id":"b","name":"B","role":"checksum","offset":2,"type":"uint8"}])",
       "passed"},
      {"unknown algo passes on a zero byte", R"({"algo":"SUM8","coverageEnd":-1})", "01 02 00", "[]", "passed"},
      {"unknown algo computes 00", R"({"algo":"crc-16","coverageEnd":-1})", "01 02 3C", "[]",
       "校验失败(计算00h ≠ 帧内3Ch)"},
      {"crc32 prints eight digits", R"({"algo":"crc32","coverageEnd":-4,"endian":"big"})", "61 62 63 00 00 00 00", "[]",
       "校验失败(计算352441C2h ≠ 帧内00h)"},
      {"crc32 big-endian stored", R"({"algo":"crc32","coverageEnd":-4,"endian":"big"})", "61 62 63 35 24 41 C2", "[]",
       "passed"},
      {"modbus little-endian", R"({"algo":"crc16_modbus","coverageEnd":-2})", "61 62 63 49 57", "[]", "passed"},
      {"ccitt", R"({"algo":"crc16_ccitt","coverageEnd":-2,"endian":"big"})", "61 62 63 51 4A", "[]", "passed"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.checksum, c.frame, c.fields), c.result) << c.what;
}

}  // namespace
