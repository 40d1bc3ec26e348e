#include "lib/json_read.hpp"

#include <gtest/gtest.h>

using velkor::Json;
using velkor::JsonReadError;

namespace {

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(JsonRead, DescribesFoundValues) {
  struct Case {
    const char* json;
    const char* described;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-3", "integer `-3`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"\"ab\\\"c\"", "string \"ab\\\"c\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(velkor::describe_unexpected(Json::parse(c.json)), c.described) << c.json;
}

TEST(JsonRead, IntegerReadersNameTheProblem) {
  struct Case {
    const char* json;
    std::function<void(const Json&)> read;
    const char* message;
  } cases[] = {
      {"-1", [](const Json& v) { velkor::read_u64(v); }, "invalid value: integer `-1`, expected u64"},
      {"1.5", [](const Json& v) { velkor::read_u64(v); }, "invalid type: floating point `1.5`, expected u64"},
      {"\"7\"", [](const Json& v) { velkor::read_u64(v); }, "invalid type: string \"7\", expected u64"},
      {"256", [](const Json& v) { velkor::read_u8(v); }, "invalid value: integer `256`, expected u8"},
      {"null", [](const Json& v) { velkor::read_byte_list(v); }, "invalid type: null, expected a sequence"},
      {"[1,300]", [](const Json& v) { velkor::read_byte_list(v); }, "invalid value: integer `300`, expected u8"},
      {"\"x\"", [](const Json& v) { velkor::read_f64(v); }, "invalid type: string \"x\", expected f64"},
      {"3", [](const Json& v) { velkor::read_string(v); }, "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.json);
    EXPECT_EQ(message_of([&] { c.read(v); }), c.message) << c.json;
  }
  EXPECT_EQ(velkor::read_u64(Json::parse("18446744073709551615")), 18446744073709551615ull);
  EXPECT_EQ(velkor::read_f64(Json::parse("3")), 3.0);
}

TEST(JsonRead, KeepsTheKeyGivenTwice) {
  Json v = velkor::parse_json_keeping_duplicates(R"({"a":1,"inner":{"x":1,"y":2,"x":3},"list":[{"k":1,"k":2}]})");
  EXPECT_FALSE(velkor::duplicate_key(v));
  EXPECT_EQ(velkor::duplicate_key(v["inner"]), "x");
  EXPECT_EQ(velkor::duplicate_key(v["list"][0]), "k");
  EXPECT_EQ(velkor::duplicate_key(velkor::parse_json_keeping_duplicates(R"({"a":1,"a":2})")), "a");
}

}  // namespace
