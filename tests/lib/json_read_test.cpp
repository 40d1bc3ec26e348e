/*
 * Checks the JSON parsers and the typed readers that take values out of what was parsed, mostly by
 * comparing exact error texts. A case usually goes from text through parse_json_keeping_duplicates
 * to one reader, and message_of turns the JsonReadError into a string. That parser keeps what the
 * plain parse_json would lose or refuse: repeated keys, oversized numbers and lone surrogates,
 * which dump_as_written can then send back. Text that is not JSON, or nests too deep, fails
 * earlier with JsonTextError; parse_json_message instead leaves out the members that are too deep.
 */
#include "lib/json_read.hpp"

#include <gtest/gtest.h>

using velkor::Json;
using velkor::JsonReadError;

namespace {

// Catches JsonReadError alone, so another exception type still fails the test by itself. A reader
// that accepts the value yields "<no error>", which shows up in the failed comparison.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "<no error>";
}

// The wording follows the parsed type, not the numeric value: 2.0 stays floating point and keeps
// its fraction, while 5 is an integer. Strings are shown quoted and escaped, but arrays and
// objects only by kind.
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

// A value of the wrong kind is an "invalid type", and one of the right kind but out of range an
// "invalid value". So for u64, 1.5 is a type error and -1 a value error. In a byte list the
// failing element is named, as with 300 in [1,300], and the expectation is u8 rather than a
// sequence.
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
    Json v = velkor::parse_json_keeping_duplicates(c.json);
    EXPECT_EQ(message_of([&] { c.read(v); }), c.message) << c.json;
  }
  // This is 2^64 - 1, the largest u64, so the upper bound itself is accepted.
  EXPECT_EQ(velkor::read_u64(Json::parse("18446744073709551615")), 18446744073709551615ull);
  // An integer is accepted where a floating point number is wanted, though not the other way
  // round.
  EXPECT_EQ(velkor::read_f64(Json::parse("3")), 3.0);
}

// 18446744073709551616 is 2^64, one more than a u64 holds. The plain parser turns such numbers
// into doubles, which would make the error speak of floating point and lose digits; the keeping
// parser holds on to the written digits, so the readers can report an integer out of range.
TEST(JsonRead, WholeNumbersBeyond64BitsAreOutOfRangeNotFloatingPoint) {
  struct Case {
    const char* json;
    std::function<void(const Json&)> read;
    const char* message;
  } cases[] = {
      {"18446744073709551616", [](const Json& v) { velkor::read_u64(v); },
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"-99999999999999999999", [](const Json& v) { velkor::read_i64(v); },
       "invalid value: integer `-99999999999999999999`, expected i64"},
      {"-99999999999999999999", [](const Json& v) { velkor::read_u64(v); },
       "invalid value: integer `-99999999999999999999`, expected u64"},
      {"123456789012345678901234567890", [](const Json& v) { velkor::read_i32(v); },
       "invalid value: integer `123456789012345678901234567890`, expected i32"},
      {"[1,18446744073709551616]", [](const Json& v) { velkor::read_byte_list(v); },
       "invalid value: integer `18446744073709551616`, expected u8"},
      {"18446744073709551616", [](const Json& v) { velkor::read_string(v); },
       "invalid type: integer `18446744073709551616`, expected a string"},
      // With a fraction or an exponent it is floating point, however large.
      {"1e20", [](const Json& v) { velkor::read_u64(v); }, "invalid type: floating point `1e+20`, expected u64"},
      {"18446744073709551616.0", [](const Json& v) { velkor::read_u64(v); },
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"2147483648", [](const Json& v) { velkor::read_i32(v); }, "invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) {
    Json v = velkor::parse_json_keeping_duplicates(c.json);
    EXPECT_EQ(message_of([&] { c.read(v); }), c.message) << c.json;
  }
  // A real number member takes it as the plain parser would; a value sent back is as written.
  const Json big = velkor::parse_json_keeping_duplicates("18446744073709551616");
  // The comparison can be exact because 2^64 is a power of two, which a double represents without
  // rounding.
  EXPECT_EQ(velkor::read_f64(big), 18446744073709551616.0);
  EXPECT_EQ(velkor::dump_as_written(big), "18446744073709551616");
  EXPECT_TRUE(velkor::parse_json("-99999999999999999999").is_number_float());
  // The lowest i32 is accepted; on the positive side 2147483648 is already one too many, as the
  // table above shows.
  EXPECT_EQ(velkor::read_i32(Json::parse("-2147483648")), -2147483648);
}

TEST(JsonRead, NumbersBeyondADoubleAndLoneSurrogatesAreReportedAsWritten) {
  // This is 10^399, a whole number far beyond the largest double of about 1.8e308, so even
  // read_f64 has to refuse it.
  const std::string digits400 = "1" + std::string(399, '0');
  struct Case {
    std::string json;
    std::function<void(const Json&)> read;
    std::string message;
  } cases[] = {
      {"1e400", [](const Json& v) { velkor::read_f64(v); }, "invalid value: floating point `1e400`, expected f64"},
      {"-1E+999", [](const Json& v) { velkor::read_f32(v); }, "invalid value: floating point `-1E+999`, expected f32"},
      {"1e400", [](const Json& v) { velkor::read_u64(v); }, "invalid type: floating point `1e400`, expected u64"},
      {digits400, [](const Json& v) { velkor::read_f64(v); },
       "invalid value: integer `" + digits400 + "`, expected f64"},
      {digits400, [](const Json& v) { velkor::read_u8(v); }, "invalid value: integer `" + digits400 + "`, expected u8"},
      {R"("temp \ud83d")", [](const Json& v) { velkor::read_string(v); },
       "invalid value: string with a lone UTF-16 surrogate `\\ud83d`, expected a string of whole characters"},
      {R"("x\uDC00")", [](const Json& v) { velkor::read_opt_string(v); },
       "invalid value: string with a lone UTF-16 surrogate `\\uDC00`, expected a string of whole characters"},
      {R"("\ud83d\ude00 \ud83d\ud83d\ude00")", [](const Json& v) { velkor::read_path(v); },
       "invalid value: string with a lone UTF-16 surrogate `\\ud83d`, expected a string of whole characters"},
      {R"(["\ud800"])", [](const Json& v) { velkor::read_byte_list(v); },
       "invalid type: string with a lone UTF-16 surrogate `\\ud800`, expected u8"},
      {R"([1,2e308])", [](const Json& v) { velkor::read_byte_list(v); },
       "invalid type: floating point `2e308`, expected u8"},
  };
  for (const auto& c : cases) {
    Json v = velkor::parse_json_keeping_duplicates(c.json);
    EXPECT_EQ(message_of([&] { c.read(v); }), c.message) << c.json;
    // The plain parser refuses them.
    EXPECT_THROW(velkor::parse_json(c.json), velkor::JsonTextError) << c.json;
  }
  // A whole pair is one character; a number within range keeps its value.
  EXPECT_EQ(velkor::read_string(velkor::parse_json_keeping_duplicates(R"("\ud83d\ude00")")), "\U0001F600");
  // Only the element that overflows is treated specially; its neighbour 1e308 still fits a double
  // and reads normally.
  EXPECT_EQ(velkor::read_f64(velkor::parse_json_keeping_duplicates("[1e308, 1e400]")[0]), 1e308);
  // A number too small for a double is no error: it rounds to zero.
  EXPECT_EQ(velkor::read_f64(velkor::parse_json_keeping_duplicates("1e-400")), 0.0);

  // Sent back, each goes out as it was written; a key keeps U+FFFD for its lone surrogate.
  const Json v = velkor::parse_json_keeping_duplicates(
      R"({"a":[1e400,"x\ud83d",18446744073709551616,"ok",-0.5],"b":{"\udc00k":-1E+999}})");
  EXPECT_EQ(velkor::dump_as_written(v), R"({"a":[1e400,"x\ud83d",18446744073709551616,"ok",-0.5],"b":{")"
                                        "\uFFFD"
                                        R"(k":-1E+999}})");
  // The message parser keeps such values too, so an id of 1e400 can be sent back exactly as it
  // came, and the lone surrogate in args does not stop cmd from being read.
  const auto m = velkor::parse_json_message(R"({"id":1e400, "cmd":"send_data","args":{"text":"\ud83d"}})");
  EXPECT_EQ(velkor::dump_as_written(m.value["id"]), "1e400");
  EXPECT_EQ(m.value["cmd"], "send_data");
  // What is not JSON stays refused.
  for (const char* bad : {R"({"a":1e400,})", R"(["\ud83d)", R"({"a":"\ud83d" "b":1})"}) {
    // Each text pairs a value the keeping parser accepts with a real syntax error: a trailing
    // comma, an unclosed string, a missing comma. Keeping odd values must not make the grammar
    // itself looser.
    EXPECT_THROW(velkor::parse_json_keeping_duplicates(bad), velkor::JsonTextError) << bad;
  }
}

TEST(JsonRead, PathsWithNulAreRefused) {
  EXPECT_EQ(velkor::read_path(Json("logs/a.txt")), "logs/a.txt");
  // The length of 6 is needed, because without it the string would end at the NUL and hold only
  // "a".
  EXPECT_EQ(message_of([] { velkor::read_path(Json(std::string("a\0.txt", 6))); }),
            "invalid value: string \"a\\u0000.txt\", expected a path without NUL characters");
  // Null means no path and is not an error, but a path that is given goes through the same NUL
  // check.
  EXPECT_FALSE(velkor::read_opt_path(Json(nullptr)));
  EXPECT_EQ(message_of([] { velkor::read_opt_path(Json(std::string(1, '\0'))); }),
            "invalid value: string \"\\u0000\", expected a path without NUL characters");
}

// Wraps inner in depth arrays, so nested(2) is [[0]] and the nesting depth equals the argument.
std::string nested(std::size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonRead, DeepTextIsRefusedWhileItIsRead) {
  using velkor::kMaxJsonDepth;
  // The limit is inclusive: exactly kMaxJsonDepth arrays still parse and write back unchanged.
  EXPECT_EQ(velkor::parse_json(nested(kMaxJsonDepth)).dump(), nested(kMaxJsonDepth));
  // An object counts as a level like an array, so one object around kMaxJsonDepth - 1 arrays just
  // fits.
  EXPECT_NO_THROW(velkor::parse_json_keeping_duplicates("{\"a\":" + nested(kMaxJsonDepth - 1) + "}"));
  for (const std::size_t depth : {kMaxJsonDepth + 1, std::size_t{70000}, std::size_t{1000000}}) {
    // One level too many and a million levels have to end in the same exception, whichever parser
    // is used; try_parse_json reports it as an empty result.
    EXPECT_THROW(velkor::parse_json(nested(depth)), velkor::JsonTextError) << depth;
    EXPECT_THROW(velkor::parse_json_keeping_duplicates(nested(depth)), velkor::JsonTextError) << depth;
    EXPECT_FALSE(velkor::try_parse_json(nested(depth))) << depth;
  }
  EXPECT_THROW(velkor::parse_json("{\"a\":" + std::string(70000, '{') + "}"), velkor::JsonTextError);
  EXPECT_THROW(velkor::parse_json("[1,"), velkor::JsonTextError);
  EXPECT_THROW(velkor::parse_json("1 2"), velkor::JsonTextError);
  EXPECT_FALSE(velkor::try_parse_json("nope"));
}

TEST(JsonRead, MessageLeavesOutTheMembersThatNestTooDeep) {
  const std::string deep = nested(70000);
  // The deep array sits in args.x, yet args is left out whole, not just x. Reading goes on behind
  // it, so cmd is still found, and too_deep lists the names in the order of the text.
  auto m = velkor::parse_json_message(R"({"id":7,"args":{"x":)" + deep + R"(},"cmd":"c","emit":)" + deep + "}");
  EXPECT_EQ(m.value, (Json{{"id", 7}, {"cmd", "c"}}));
  EXPECT_EQ(m.too_deep, (std::vector<std::string>{"args", "emit"}));
  // The message object and the id array add two levels to the kMaxJsonDepth inside, so id is
  // dropped.
  m = velkor::parse_json_message(R"({"id":[1,)" + nested(velkor::kMaxJsonDepth) + R"(],"cmd":"c"})");
  EXPECT_EQ(m.value, (Json{{"cmd", "c"}}));
  EXPECT_EQ(m.too_deep, (std::vector<std::string>{"id"}));
  // Here the message object adds one level to kMaxJsonDepth - 1, which is exactly the limit, so
  // nothing is dropped.
  m = velkor::parse_json_message(R"({"id":1,"payload":)" + nested(velkor::kMaxJsonDepth - 1) + "}");
  EXPECT_TRUE(m.too_deep.empty());
  // When the deep array is the whole text there is no member to leave out, so it throws.
  EXPECT_THROW(velkor::parse_json_message(deep), velkor::JsonTextError);
  // Leaving a member out does not excuse broken text around it: the closing brace is missing here.
  EXPECT_THROW(velkor::parse_json_message(R"({"id":1,"args":)" + deep), velkor::JsonTextError);
}

TEST(JsonRead, KeepsTheKeyGivenTwice) {
  Json v = velkor::parse_json_keeping_duplicates(R"({"a":1,"inner":{"x":1,"y":2,"x":3},"list":[{"k":1,"k":2}]})");
  // Only an object's own keys are looked at, so the repeats inside inner and list do not count for
  // the outer object.
  EXPECT_FALSE(velkor::duplicate_key(v));
  EXPECT_EQ(velkor::duplicate_key(v["inner"]), "x");
  EXPECT_EQ(velkor::duplicate_key(v["list"][0]), "k");
  EXPECT_EQ(velkor::duplicate_key(velkor::parse_json_keeping_duplicates(R"({"a":1,"a":2})")), "a");

  Json twice = velkor::parse_json_keeping_duplicates(R"({"x":1,"id":1,"x":2,"id":2,"x":3,"in":{"k":1,"k":2}})");
  // x is given three times but listed once.
  EXPECT_EQ(velkor::duplicate_keys(twice), (std::vector<std::string>{"x", "id"}));
  // Writing out uses the last value of each key, so x is 3 and id is 2, and the record of the
  // repeats does not appear as a member.
  EXPECT_EQ(Json::parse(velkor::dump_as_written(twice)), (Json{{"x", 3}, {"id", 2}, {"in", {{"k", 2}}}}));
  // Clears the record for this object only; the nested one in "in" keeps its own, as the last
  // check on it shows.
  velkor::drop_duplicate_marker(twice);
  EXPECT_FALSE(velkor::duplicate_key(twice));
  EXPECT_EQ(velkor::duplicate_key(twice["in"]), "k");
  // The plain parser also lets the last value win, but keeps no trace of the repeat.
  EXPECT_EQ(velkor::parse_json(R"({"a":1,"a":2})"), (Json{{"a", 2}}));
}

}  // namespace
