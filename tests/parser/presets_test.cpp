/*
 * Installs sets of templates that share one header and differ in a discriminator byte, feeds a
 * short stream and checks the rows and counters that come out. Templates that do not match must
 * leave no trace: no row, no error and no dropped bytes.
 */
#include <gtest/gtest.h>

#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "presets.hpp"

using namespace velkor;

namespace {

TEST(PresetTemplates, AnoV7FramesAreDecodedOnlyByTheirOwnTemplate) {
  ParserEngine e;
  ASSERT_FALSE(e.install_rules(read_parse_rules(parse_json_keeping_duplicates(test::ano_v7_rules_json()))));
  ASSERT_EQ(e.templates().size(), 22u);

  // function code 3, seven data bytes: roll -1.00°, pitch 2.00°, yaw 3.00°, status 1
  auto frame = test::ano_v7_frame(0x03, {0x9C, 0xFF, 0xC8, 0x00, 0x2C, 0x01, 0x01});
  // Its length and checksum are right; only the code, which no preset has, keeps it from becoming
  // a row. Its bytes still do not count as dropped, as checked below.
  auto unknown = test::ano_v7_frame(0x77, {1, 2});
  std::vector<std::uint8_t> stream = frame;
  stream.insert(stream.end(), unknown.begin(), unknown.end());
  auto rows = test::feed(e, stream);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tpl_name, "V7·0x03欧拉姿态");
  EXPECT_TRUE(rows[0].valid);
  ASSERT_EQ(rows[0].fields.size(), 6u);  // 功能码, 数据长度 and four data fields; the address is not decoded
  EXPECT_EQ(rows[0].fields[0].name, "功能码");
  EXPECT_EQ(rows[0].fields[2].name, "横滚 ROL");
  // 9C FF is 0xFF9C in little endian, -100 as int16. The comparison is exact.
  EXPECT_EQ(rows[0].fields[2].value, -100 * 0.01);
  EXPECT_EQ(rows[0].fields[4].value, 300 * 0.01);
  EXPECT_EQ(e.total(), 1u);
  EXPECT_EQ(e.dropped(), 0u);
}

TEST(PresetTemplates, WitSumErrorIsAnErrorRowOfItsOwnTemplateOnly) {
  std::vector<std::string> templates;
  ParseRules r;
  for (int type = 0x51; type <= 0x5A; ++type) {
    r.templates.push_back(test::tpl(R"({"id":"wit-)" + std::to_string(type) +
                                    R"(","name":"W","color":"c","enabled":true,
        "boundary":{"mode":"fixedLength","headerBytes":[85],"fixedLength":11,"maxLength":16},
        "checksum":{"algo":"sum8","coverageStart":0,"coverageEnd":-1,"endian":"little"},
        "fields":[{"id":"ty","name":"TYPE","role":"id","offset":1,"type":"uint8","disc":[)" +
                                    std::to_string(type) + R"(]},
                  {"id":"ax","name":"AX","role":"data","offset":2,"type":"int16","scale":0.00048828125}]})"));
  }
  ParserEngine e;
  ASSERT_FALSE(e.install_rules(r));
  // 55 + 51 + 08 gives AE, but the last byte is 00. All ten templates see this failure, yet only
  // type 0x51, decimal 81, may report it.
  auto rows = test::feed(e, test::hex("55 51 00 08 00 00 00 00 00 00 00"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tpl_id, "wit-81");
  EXPECT_FALSE(rows[0].valid);
  EXPECT_EQ(rows[0].error, "校验失败(计算AEh ≠ 帧内00h)");
  EXPECT_EQ(e.total(), 1u);
  EXPECT_EQ(e.errors(), 1u);
  EXPECT_EQ(e.dropped(), 0u);
}

}  // namespace
