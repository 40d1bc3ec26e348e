/*
 * Checks the verdicts of validate_rules message by message, and what ParserEngine::install_rules
 * does with the engine's running state after a good or a bad verdict. The table test builds a
 * single template from a boundary text and compares the returned message. The two install tests
 * first feed bytes that leave a frame half received, then install, then feed the frame's end: a
 * rejected install must let the old frame finish, while an accepted one must have discarded it.
 */
#include <gtest/gtest.h>

#include "parser/engine.hpp"
#include "parser_support.hpp"

using namespace velkor;

namespace {

// Pastes its arguments into the text unescaped: boundary has to be a whole JSON object, and extra
// is either empty or starts with a comma, since it goes right before the closing brace. The
// template is disabled, so the messages expected below show that disabled templates are validated
// too. The id differs from the name, which makes it visible that messages quote the name.
std::string tpl_json(std::string_view name, std::string_view boundary, std::string_view extra = "") {
  return std::string(R"({"id":"id-)") + std::string(name) + R"(","name":")" + std::string(name) +
         R"(","color":"c","enabled":false,"boundary":)" + std::string(boundary) + std::string(extra) + "}";
}

// Reading comes first, so only texts the reader accepts get as far as validation. No message means
// valid and is returned as an empty string.
std::string check(std::string_view boundary, std::string_view extra = "") {
  ParseRules r;
  r.templates.push_back(test::tpl(tpl_json("T", boundary, extra)));
  return validate_rules(r).value_or("");
}

// The limits are tried at their edges. A length field at offset 5 with 2 bytes ends at 7 and
// passes under a maxLength of 8, while offset 6 ends at 8 and fails, so at least one byte must
// remain after it. The offset 18446744073709551615 plus 2 would wrap round to 1 in 64 bits, and
// still has to be reported as out of bounds.
TEST(RuleValidation, Messages) {
  struct Case {
    // With a two-byte header, a discriminator at offset 1 overlaps it and one at offset 2 does
    // not. An empty discValue switches the single form off, so its offset is not checked, whereas
    // an empty value inside discs is an error.
    const char* boundary;
    // Used to add a fields list. With maxLength 16 the last valid offset is 15, so the field at 16
    // is the one named.
    const char* extra;
    // Without a maxLength the limit is 512, which is why a fixedLength of 512 passes and 513
    // fails.
    const char* message;
  } cases[] = {
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[1,2,3,4,5,6,7,8,9]})", "", "模板[T]帧头长度不能超过8字节"},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[1,2,3,4,5,6,7,8]})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":65536})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":65537})", "", "模板[T]最大帧长不合法"},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":0})", "", "模板[T]最大帧长不合法"},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":1})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":1,"headerBytes":[1]})", "", "模板[T]最大帧长不合法"},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":2,"headerBytes":[1,2,3,4,5,6,7,8]})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discOffset":1,"discValue":[7]})", "",
       "模板[T]识别位与帧头重叠"},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discOffset":2,"discValue":[7]})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discOffset":0,"discValue":[]})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discValue":[1]})", "", ""},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discs":[{"offset":0,"value":[]}]})", "",
       "模板[T]识别位期望值不能为空"},
      {R"({"mode":"footer","footerBytes":[10],"headerBytes":[170,85],"discs":[{"offset":2,"value":[1]},{"offset":1,"value":[1]}]})",
       "", "模板[T]识别位与帧头重叠"},
      {R"({"mode":"footer","footerBytes":null})", "", "模板[T]缺少帧尾字节"},
      {R"({"mode":"footer","footerBytes":[]})", "", "模板[T]缺少帧尾字节"},
      {R"({"mode":"footer"})", "", "模板[T]缺少帧尾字节"},
      {R"({"mode":"Footer","footerBytes":[10]})", "", "模板[T]未知帧边界模式: Footer"},
      {R"({"mode":"fixed"})", "", "模板[T]未知帧边界模式: fixed"},
      {R"({"mode":"fixedLength","fixedLength":2,"headerBytes":[1,2]})", "", ""},
      {R"({"mode":"fixedLength","fixedLength":512})", "", ""},
      {R"({"mode":"fixedLength","fixedLength":513})", "", "模板[T]固定帧长不合法（需≥帧头长度且≤最大帧长）"},
      {R"({"mode":"fixedLength","fixedLength":0})", "", "模板[T]固定帧长不合法（需≥帧头长度且≤最大帧长）"},
      {R"({"mode":"fixedLength"})", "", "模板[T]固定帧长不合法（需≥帧头长度且≤最大帧长）"},
      {R"({"mode":"fixedLength","fixedLength":1,"headerBytes":[1,2]})", "",
       "模板[T]固定帧长不合法（需≥帧头长度且≤最大帧长）"},
      {R"({"mode":"lengthField","lengthSize":0})", "", "模板[T]长度字段宽度只支持1或2字节"},
      {R"({"mode":"lengthField","lengthSize":3})", "", "模板[T]长度字段宽度只支持1或2字节"},
      {R"({"mode":"lengthField","headerBytes":[170]})", "", "模板[T]长度字段偏移应≥帧头长度"},
      {R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1})", "", ""},
      {R"({"mode":"lengthField","lengthOffset":6,"lengthSize":2,"maxLength":8})", "", "模板[T]长度字段越界"},
      {R"({"mode":"lengthField","lengthOffset":5,"lengthSize":2,"maxLength":8})", "", ""},
      {R"({"mode":"lengthField","lengthOffset":18446744073709551615,"lengthSize":2})", "", "模板[T]长度字段越界"},
      {R"({"mode":"footer","footerBytes":[10],"maxLength":16})",
       R"(,"fields":[{"id":"a","name":"ok","offset":15,"type":"u"},{"id":"b","name":"温度","offset":16,"type":"u"}])",
       "模板[T]字段[温度]偏移16超出最大帧长"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.boundary, c.extra), c.message) << c.boundary << c.extra;
}

// Rejection is all or nothing: the valid template ahead of the bad ones is not installed either.
TEST(RuleValidation, FirstBadTemplateWinsAndNothingIsInstalled) {
  ParserEngine e = test::engine_of(
      {R"({"id":"old","name":"Old","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}})"});
  EXPECT_TRUE(test::feed(e, test::ascii("ab")).empty());  // a frame half received
  const auto before_dropped = e.dropped();

  // Both later templates are bad in different ways, so the message shows that checking goes in
  // list order and ends at the first failure.
  ParseRules r;
  r.templates.push_back(test::tpl(tpl_json("Good", R"({"mode":"footer","footerBytes":[10]})")));
  r.templates.push_back(test::tpl(tpl_json("Bad1", R"({"mode":"nope"})")));
  r.templates.push_back(test::tpl(tpl_json("Bad2", R"({"mode":"footer"})")));
  EXPECT_EQ(e.install_rules(r), "模板[Bad1]未知帧边界模式: nope");
  ASSERT_EQ(e.templates().size(), 1u);
  EXPECT_EQ(e.templates()[0].id, "old");
  EXPECT_EQ(e.dropped(), before_dropped);
  // the half-received frame survived the rejected install
  auto rows = test::feed(e, test::ascii("\n"), 2);
  // Three bytes: the "ab" fed before the rejected install and the newline fed after it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].len, 3u);
}

TEST(RuleValidation, InstallingTheSameRulesAgainResetsStateAndCounters) {
  const char* t = R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}})";
  ParserEngine e = test::engine_of({t});
  // The newline closes one frame and leaves "b" waiting in the state, which the reinstall then has
  // to clear.
  EXPECT_EQ(test::feed(e, test::ascii("a\nb")).size(), 1u);
  EXPECT_EQ(e.total(), 1u);
  // install_rules returns a message only on failure, so an empty result is success.
  ASSERT_FALSE(e.install_rules(test::rules_of({t})));
  EXPECT_EQ(e.total(), 0u);
  EXPECT_TRUE(e.states()[0].buf.empty());
  EXPECT_FALSE(e.states()[0].in_frame);
  auto rows = test::feed(e, test::ascii("c\n"), 3);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, test::ascii("c\n"));  // "b" was dropped with the old state

  // An empty rule set is valid: it removes the templates together with their states, and bytes fed
  // afterwards yield no rows.
  ASSERT_FALSE(e.install_rules(ParseRules{}));
  EXPECT_TRUE(e.templates().empty());
  EXPECT_TRUE(e.states().empty());
  EXPECT_TRUE(test::feed(e, test::ascii("x\n")).empty());
}

}  // namespace
