/*
 * Checks how the bytes of a complete frame become field values and texts. field() and
 * with_fields() assemble a template from JSON, decode_fields() applies it to a frame, and the
 * tests compare the raw number, the scaled value and the text of each field that comes out. The
 * two helpers beneath it, append_utf8_lossy() for text and parse_csv_number() for list items, are
 * also tested on their own. A field that cannot be read is left out of the result, so the size of
 * the output is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "parser/decode.hpp"
#include "parser_support.hpp"

using namespace velkor;
using test::ascii;
using test::hex;

namespace {

// The default boundary names a length of 8, but decode_fields() takes the frame as it is given, so
// the frames here can be shorter or longer.
FrameTemplate with_fields(std::string_view fields,
                          std::string_view boundary = R"({"mode":"fixedLength","fixedLength":8})",
                          std::string_view checksum = "null") {
  return test::tpl(std::string(R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":)") +
                   std::string(boundary) + R"(,"checksum":)" + std::string(checksum) + R"(,"fields":)" +
                   std::string(fields) + "}");
}

// extra is raw JSON placed after the type and has to start with its own comma.
std::string field(std::string_view type, std::string_view extra = "", std::uint64_t offset = 0,
                  std::string_view role = "data") {
  return std::string(R"({"id":"f","name":"F","role":")") + std::string(role) + R"(","offset":)" +
         std::to_string(offset) + R"(,"type":")" + std::string(type) + "\"" + std::string(extra) + "}";
}

// Little-endian is the default, and "Big" with a capital counts as little. For bits, 5C is
// 01011100: shifted right by 3 and cut to 2 bits it gives 3, and index 11 is taken modulo 8. BCD
// digits are not checked, so 1A is 1*10+10 = 20. With an unknown type of nine bytes, big-endian
// reading pushes the first byte out, while little-endian reading wraps the ninth onto the first:
// 01 | 02 = 3.
TEST(FieldDecoding, Values) {
  struct Case {
    const char* what;
    std::string field;
    const char* frame;
    double raw;
  } cases[] = {
      {"uint16 ignores size", field("uint16", R"(,"size":4)"), "01 02 03 04", 0x0201},
      {"uint16 big", field("uint16", R"(,"endian":"big")"), "01 02", 0x0102},
      {"int16 little", field("int16"), "FF FE", -257},
      {"int16 big", field("int16", R"(,"endian":"big")"), "FF FE", -2},
      {"int8", field("int8"), "80", -128},
      {"int32", field("int32"), "FE FF FF FF", -2},
      {"uint32 big", field("uint32", R"(,"endian":"Big")"), "01 00 00 00", 1},
      {"float32", field("float32"), "00 00 C0 3F", 1.5},
      {"float32 big", field("float32", R"(,"endian":"big")"), "3D CC CC CD", static_cast<double>(0.1f)},
      {"float64", field("float64"), "9A 99 99 99 99 99 B9 3F", 0.1},
      {"bits 3/2 of 5C", field("bits", R"(,"bits":{"index":3,"count":2})"), "5C", 3},
      {"bits index 11 is 3", field("bits", R"(,"bits":{"index":11,"count":2})"), "5C", 3},
      {"bits count 9 keeps all above", field("bits", R"(,"bits":{"index":2,"count":9})"), "5C", 0x17},
      {"bits count 0", field("bits", R"(,"bits":{"index":2,"count":0})"), "FF", 0},
      {"bits default: lowest bit", field("bits"), "03", 1},
      {"bcd 12 34", field("bcd"), "12 34", 1234},
      {"bcd 1A", field("bcd", R"(,"size":1)"), "1A", 20},
      {"unknown type, one byte", field("u24"), "07 08", 7},
      {"unknown type with size, big", field("u24", R"(,"size":3,"endian":"big")"), "01 02 03", 0x010203},
      {"unknown type, size 0", field("u24", R"(,"size":0)"), "07", 0},
      {"unknown type wider than 8, big keeps the last 8", field("x", R"(,"size":9,"endian":"big")"),
       "FF 00 00 00 00 00 00 00 02", 2},
      {"unknown type wider than 8, little ORs", field("x", R"(,"size":9)"), "01 00 00 00 00 00 00 00 02", 3},
  };
  for (const auto& c : cases) {
    const auto frame = hex(c.frame);
    const auto out = decode_fields(with_fields("[" + c.field + "]"), frame);
    ASSERT_EQ(out.size(), 1u) << c.what;
    // Exact equality is meant: a float32 is widened to double, not rounded to the decimal it was
    // written as.
    EXPECT_EQ(out[0].raw, c.raw) << c.what;
    EXPECT_FALSE(out[0].text) << c.what;
  }
}

// The scale is applied before the offset: bytes 01 02 give 513, then 513 * 0.1 - 1, about 50.3.
// The uint32 at offset 2 would need six bytes, so in a frame of four it is dropped without an
// error and the field after it is still decoded.
TEST(FieldDecoding, RolesWidthsAndScaling) {
  const std::string fields = "[" + field("uint8", "", 0, "addr") + "," + field("uint8", "", 0, "checksum") + "," +
                             field("uint16", R"(,"scale":0.1,"offsetValue":-1)", 1, "seq") + "," +
                             field("uint32", "", 2, "payload") + "," + field("uint8", "", 2, "length") + "]";
  const auto out = decode_fields(with_fields(fields), hex("00 01 02 03"));
  ASSERT_EQ(out.size(), 2u);  // addr and checksum yield nothing, the uint32 passes the end
  EXPECT_EQ(out[0].raw, 513);
  EXPECT_EQ(out[0].value, 513 * 0.1 + -1);
  EXPECT_EQ(out[1].raw, 2);
}

TEST(FieldDecoding, Ascii) {
  const auto out =
      decode_fields(with_fields("[" + field("ascii", R"(,"size":6,"offsetValue":5)") + "]"), hex("41 42 00 00 FF 43"));
  ASSERT_EQ(out.size(), 1u);
  // Zero bytes stay in the text and FF becomes the three-byte replacement character, hence 2 + 2 +
  // 3 + 1 = 8 bytes. The length is given because the literal contains zeros, and the literal is
  // split so that C is not read as part of the hex escape.
  EXPECT_EQ(out[0].text, std::string("AB\0\0\xEF\xBF\xBD"
                                     "C",
                                     8));
  EXPECT_EQ(out[0].raw, 0);
  // A text field has a raw number of 0, which still goes through scale and offset: 0 + 5.
  EXPECT_EQ(out[0].value, 5);
}

// A sequence that starts well but breaks off gives one replacement for all its bytes, and the byte
// that broke it is read afresh. Where the second byte can never follow the lead, each byte is
// replaced by itself: ED allows at most 9F next, so ED A0 80 gives three.
TEST(FieldDecoding, LossyUtf8) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"E4 BD A0", "\xE4\xBD\xA0"},
      {"E4 BD 41",
       "\xEF\xBF\xBD"
       "A"},                                                 // truncated sequence: one replacement
      {"C0 80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong lead
      {"ED A0 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"F0 9F 98", "\xEF\xBF\xBD"},                          // cut at the end
      {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
      {"F4 90 80 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"80 41",
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8_lossy(out, hex(c.bytes));
    EXPECT_EQ(out, c.text) << c.bytes;
  }
}

// Integers take decimal digits only; a minus is refused for unsigned types even on zero, and a
// value out of range gives nothing. Floats instead overflow to infinity and underflow to zero. The
// last case lies just above 1 + 2^-24, halfway between two floats: rounded to double first it
// would land on the tie and then go down to 1.
TEST(FieldDecoding, CsvNumbers) {
  const double nan = std::nan("");
  struct Case {
    const char* text;
    CsvNumber type;
    std::optional<double> value;
  } cases[] = {
      {"+5", CsvNumber::U8, 5},
      {"-5", CsvNumber::U8, std::nullopt},
      {"300", CsvNumber::U8, std::nullopt},
      {"0x10", CsvNumber::U8, std::nullopt},
      {"-0", CsvNumber::U8, std::nullopt},
      {"+", CsvNumber::U8, std::nullopt},
      {"255", CsvNumber::U8, 255},
      {"-128", CsvNumber::I8, -128},
      {"128", CsvNumber::I8, std::nullopt},
      {"+7", CsvNumber::I16, 7},
      {"4294967295", CsvNumber::U32, 4294967295.0},
      {"-2147483648", CsvNumber::I32, -2147483648.0},
      {"-21474836480", CsvNumber::I32, std::nullopt},
      {"99999999999999999999", CsvNumber::U32, std::nullopt},
      {"1 2", CsvNumber::I32, std::nullopt},
      {"1e3", CsvNumber::F32, 1000},
      {"0.1", CsvNumber::F32, static_cast<double>(0.1f)},
      {"0.1", CsvNumber::F64, 0.1},
      {"+1.5", CsvNumber::F64, 1.5},
      {"-.5", CsvNumber::F64, -0.5},
      {"5.", CsvNumber::F64, 5},
      {".", CsvNumber::F64, std::nullopt},
      {"e5", CsvNumber::F64, std::nullopt},
      {"1e", CsvNumber::F64, std::nullopt},
      {"1e+2", CsvNumber::F64, 100},
      {"0x10", CsvNumber::F64, std::nullopt},
      {"1,000", CsvNumber::F64, std::nullopt},
      {"nan(1)", CsvNumber::F64, std::nullopt},
      {"NaN", CsvNumber::F32, nan},
      {"-Infinity", CsvNumber::F64, -INFINITY},
      {"inf", CsvNumber::F32, INFINITY},
      {"infin", CsvNumber::F64, std::nullopt},
      {"1e400", CsvNumber::F64, INFINITY},
      {"1e39", CsvNumber::F32, INFINITY},
      {"-1e-400", CsvNumber::F64, -0.0},
      {"1e-50", CsvNumber::F32, 0},
      // correctly rounded straight to single precision (no double rounding through double)
      {"1.00000005960464477550", CsvNumber::F32, static_cast<double>(1.0000001f)},
  };
  for (const auto& c : cases) {
    const auto got = parse_csv_number(c.text, c.type);
    // Compared first and fatally, because the lines below read both optionals.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (!got) continue;
    // NaN is unequal to itself, so it needs a test of its own.
    if (std::isnan(*c.value))
      EXPECT_TRUE(std::isnan(*got)) << c.text;
    else
      EXPECT_EQ(*got, *c.value) << c.text;
  }
}

// Starts at 1 because the first entry is the whole text, not an item; an empty result gives an
// empty list.
std::vector<std::pair<std::string, double>> csv_items(const std::vector<FrameField>& out) {
  std::vector<std::pair<std::string, double>> r;
  for (std::size_t i = 1; i < out.size(); ++i) r.emplace_back(out[i].id + "/" + out[i].name, out[i].raw);
  return r;
}

TEST(FieldDecoding, Csv) {
  {
    const auto t = with_fields("[" + field("csv", R"(,"csvType":"int8","scale":2)") + "]",
                               R"({"mode":"footer","footerBytes":[10]})");
    // Items are numbered by their position in the line, so the empty third piece and the x use up
    // 3 and 4 and the last number is f#5. The scale applies to the items, 3 * 2 = 6.
    const auto out = decode_fields(t, ascii("1, 2,,x,3\n"));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "1, 2,,x,3");
    EXPECT_EQ(out[0].raw, 0);
    EXPECT_EQ(out[0].value, 0);
    EXPECT_EQ(csv_items(out),
              (std::vector<std::pair<std::string, double>>{{"f#1/F1", 1}, {"f#2/F2", 2}, {"f#5/F5", 3}}));
    EXPECT_EQ(out[3].value, 6);
    EXPECT_FALSE(out[1].text);
  }
  {
    std::string line;
    for (int i = 1; i <= 70; ++i) line += std::to_string(i) + ",";
    // An empty delimiter falls back to the comma. The line holds 70 numbers, of which the first 64
    // become items.
    const auto out = decode_fields(with_fields("[" + field("csv", R"(,"csvDelim":"")") + "]",
                                               R"({"mode":"footer","footerBytes":[10],"maxLength":1000})"),
                                   ascii(line + "\n"));
    EXPECT_EQ(out.size(), 65u);  // whole text + 64 items
    EXPECT_EQ(out.back().raw, 64);
  }
  {
    const auto out = decode_fields(with_fields("[" + field("csv", R"(,"csvDelim":"; ","csvType":"float64")") + "]"),
                                   ascii("1.5; \xC2\xA0"
                                         "2 \t;3; 4"));
    // "\u00A02 \t;3" is one piece (the delimiter is "; "): trimmed it is "2 \t;3", no number
    EXPECT_EQ(csv_items(out), (std::vector<std::pair<std::string, double>>{{"f#1/F1", 1.5}, {"f#3/F3", 4}}));
  }
  {
    // footer 0D 0A and a sum8 at the end: the text stops before both (tail 3)
    const auto t =
        with_fields("[" + field("csv", "", 1) + "]", R"({"mode":"footer","headerBytes":[36],"footerBytes":[13,10]})",
                    R"({"algo":"sum8","coverageEnd":-3})");
    // The frame has 7 bytes, so the text runs from offset 1 up to 7 - 3 = 4. The stored 07 does
    // not match the sum B3 of the bytes before it, yet the fields are decoded: checking the sum is
    // not part of decoding.
    const auto out = decode_fields(t, ascii("$1,2\x07\r\n"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].text, "1,2");
    EXPECT_EQ(decode_fields(t, ascii("$\x07\r\n")).size(), 0u);  // offset at the tail's start: not even the whole text
  }
  // The role decides before the type does: an addr field yields neither the whole text nor any
  // items.
  EXPECT_TRUE(decode_fields(with_fields("[" + field("csv", "", 0, "addr") + "]"), ascii("1,2")).empty());
  {
    // Unicode white space (NBSP, ideographic space) is trimmed around each item
    const auto out = decode_fields(with_fields("[" + field("csv") + "]"), ascii("\xC2\xA0 7\xE3\x80\x80,\t8 "));
    EXPECT_EQ(csv_items(out), (std::vector<std::pair<std::string, double>>{{"f#1/F1", 7}, {"f#2/F2", 8}}));
  }
}

}  // namespace
