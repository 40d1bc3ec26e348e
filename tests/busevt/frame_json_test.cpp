#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "busevt/frame_json.hpp"
#include "parser/parser_support.hpp"

using namespace velkor;

namespace {

TEST(FrameJson, Numbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {513, "513.0"},
      {51.300000000000004, "51.300000000000004"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-2, "-2.0"},
      {0.1, "0.1"},
      {100000, "100000.0"},
      {1e16, "1e16"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0001234, "0.0001234"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {123.456, "123.456"},
      {1e21, "1e21"},
      {2.5e20, "2.5e20"},
      {std::nan(""), "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_number(out, c.v);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.v)) EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v) << out;
  }
}

TEST(FrameJson, Base64) {
  struct Case {
    const char* hex;
    const char* b64;
  } cases[] = {
      {"", ""},         {"AA", "qg=="}, {"AA 55", "qlU="}, {"AA 55 01", "qlUB"}, {"AA 55 01 02 03 00", "qlUBAgMA"},
      {"FB FF", "+/8="}};
  for (const auto& c : cases) {
    std::string out;
    append_base64(out, test::hex(c.hex));
    EXPECT_EQ(out, c.b64) << c.hex;
  }
}

TEST(FrameJson, RowAndBatch) {
  ParserEngine e = test::engine_of({R"({"id":"t1","name":"T1","color":"#4e9cef","enabled":true,
      "boundary":{"mode":"fixedLength","headerBytes":[170,85],"fixedLength":6},
      "fields":[{"id":"f1","name":"temp","role":"data","offset":2,"type":"uint16","scale":0.1}]})"});
  std::vector<FrameRow> rows;
  e.feed(test::hex("AA 55 01 02 03 00"), 1024, 1700000000123, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(
      frame_row_json(rows[0]),
      R"({"tplId":"t1","tplName":"T1","color":"#4e9cef","tsMs":1700000000123,"seq":1024,"len":6,"valid":true,"error":null,)"
      R"("fields":[{"id":"f1","name":"temp","raw":513.0,"value":51.300000000000004,"text":null}],"bytes":"qlUBAgMA"})");

  FrameRow bad;
  bad.tpl_id = "a\"b";
  bad.tpl_name = "名\n";
  bad.color = "\x01";
  bad.len = 1;
  bad.valid = false;
  bad.error = "校验覆盖区间为空";
  bad.bytes = {0xFF};
  FrameField f;
  f.id = "x";
  f.name = "y";
  f.raw = std::numeric_limits<double>::quiet_NaN();
  f.value = f.raw;
  f.text = "t\\";
  bad.fields.push_back(f);
  FrameBatch b;
  b.rows = {rows[0], bad};
  b.total = 9;
  b.errors = 2;
  b.dropped = 18446744073709551615ull;
  b.emit_ts = 5;
  const std::string json = frame_batch_json(b);
  EXPECT_EQ(
      json.substr(json.find("},{\"tplId\"") + 2),
      R"({"tplId":"a\"b","tplName":"名\n","color":"\u0001","tsMs":0,"seq":0,"len":1,"valid":false,"error":"校验覆盖区间为空",)"
      R"("fields":[{"id":"x","name":"y","raw":null,"value":null,"text":"t\\"}],"bytes":"/w=="}],"total":9,"errors":2,"dropped":18446744073709551615,"emitTs":5})");
  EXPECT_EQ(json.rfind("{\"rows\":[{\"tplId\":\"t1\"", 0), 0u);
  // what we write reads back as JSON with the same values
  const Json back = Json::parse(json);
  EXPECT_EQ(back["rows"][0]["fields"][0]["value"].get<double>(), 51.300000000000004);
  EXPECT_TRUE(back["rows"][1]["fields"][0]["raw"].is_null());
}

}  // namespace
