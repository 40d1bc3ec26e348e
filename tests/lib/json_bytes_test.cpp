// Byte arrays written and read straight from text agree with the JSON reader and writer.
#include <random>

#include <gtest/gtest.h>

#include "lib/json_bytes.hpp"
#include "lib/json_read.hpp"

using velkor::Json;
using velkor::kLiftedBytesMin;
using velkor::LiftedBytes;

namespace {

std::vector<std::uint8_t> every_value_and_random(std::size_t n) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
  std::mt19937 rng(7);
  while (v.size() < n) v.push_back(static_cast<std::uint8_t>(rng()));
  return v;
}

TEST(JsonBytes, WrittenLikeTheJsonWriter) {
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0}, every_value_and_random(5000)}) {
    std::string out = "x";
    velkor::write_byte_array(out, bytes);
    EXPECT_EQ(out, "x" + Json(bytes).dump());
  }
}

TEST(JsonBytes, ReadOnlyWhatIsAPlainArrayOfBytes) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  const Case cases[] = {
      {"[]", std::vector<std::uint8_t>{}},
      {"[ ]", std::vector<std::uint8_t>{}},
      {"[0,255,7]", std::vector<std::uint8_t>{0, 255, 7}},
      {"[ 1 ,\n\t2\r, 3 ]", std::vector<std::uint8_t>{1, 2, 3}},
      {"[256]", std::nullopt},
      {"[1000]", std::nullopt},
      {"[-1]", std::nullopt},
      {"[01]", std::nullopt},
      {"[1.0]", std::nullopt},
      {"[1e2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"[1", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    const auto got = velkor::read_byte_array(c.text, pos);
    EXPECT_EQ(got, c.bytes) << c.text;
    EXPECT_EQ(pos, got ? c.text.size() : 0u) << c.text;
  }
}

// The reduced text with its lifted arrays put back reads as the original text does.
Json put_back(const std::string& reduced, const LiftedBytes& lifted) {
  Json j = Json::parse(reduced);
  for (const auto& [k, v] : lifted) j["args"][k] = v;
  return j;
}

TEST(JsonBytes, LargeArgumentArraysAreLiftedOutOfACall) {
  const auto big = every_value_and_random(kLiftedBytesMin);
  const std::string b = Json(big).dump();
  const std::string small = "[1,2,3]";
  struct Case {
    std::string text;
    std::vector<std::string> lifted;  // keys
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"save_binary_file","args":{"path":"p","content":)" + b + "}}", {"content"}},
      {R"( { "args" : { "a" : )" + b + R"( , "b" : )" + b + R"( } , "id" : [1,2], "cmd" : "x" } )", {"a", "b"}},
      // Escaped key names are read as the JSON reader reads them.
      {R"({"id":1,"cmd":"x","\u0061rgs":{"c\u006Fntent":)" + b + "}}", {"content"}},
      // The last of a key given twice wins.
      {R"({"id":1,"cmd":"x","args":{"content":)" + b + R"(,"content":"s"}})", {}},
      {R"({"id":1,"cmd":"x","args":{"content":"s","content":)" + b + "}}", {"content"}},
      {R"({"id":1,"cmd":"x","args":{"content":)" + b + R"(},"args":{"other":1}})", {}},
      // Only large arrays of bytes that are direct members of args.
      {R"({"id":1,"cmd":"x","args":{"content":)" + small + "}}", {}},
      {R"({"id":)" + b + R"(,"cmd":"x","args":{"deep":{"content":)" + b + "}}}", {}},
      {R"({"emit":"e","payload":)" + b + "}", {}},
  };
  for (const auto& c : cases) {
    LiftedBytes lifted;
    const auto reduced = velkor::lift_byte_args(c.text, lifted);
    std::vector<std::string> keys;
    for (const auto& [k, v] : lifted) keys.push_back(k);
    EXPECT_EQ(keys, c.lifted) << c.text.substr(0, 80);
    EXPECT_EQ(reduced.has_value(), !c.lifted.empty()) << c.text.substr(0, 80);
    if (reduced) {
      EXPECT_LT(reduced->size(), c.text.size() - big.size());
      EXPECT_EQ(put_back(*reduced, lifted), Json::parse(c.text)) << c.text.substr(0, 80);
      // Duplicate keys are still seen by the record readers.
      EXPECT_EQ(velkor::duplicate_key(velkor::parse_json_keeping_duplicates(*reduced)["args"]),
                velkor::duplicate_key(velkor::parse_json_keeping_duplicates(c.text)["args"]));
    }
  }
}

TEST(JsonBytes, TextThatIsNoValidCallIsLeftAlone) {
  const std::string b = Json(every_value_and_random(kLiftedBytesMin)).dump();
  for (const std::string& text : {
           R"({"id":1,"args":{"content":)" + b + "}",              // unclosed
           R"({"id":1,"args":{"content":)" + b + "}} x",           // text after the value
           R"({"id":1,"args":{"content" )" + b + "}}",             // no colon
           R"([{"id":1,"args":{"content":)" + b + "}}]",           // not an object
           R"({"id":1,"args":{"content":)" + b + R"(,"s":"\"}})",  // unclosed string
           // valid, but nothing to lift; deep nesting is counted, not recursed into
           R"({"id":1,"cmd":"x","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       }) {
    LiftedBytes lifted;
    EXPECT_FALSE(velkor::lift_byte_args(text, lifted)) << text.substr(0, 40);
    EXPECT_TRUE(lifted.empty());
  }
}

}  // namespace
