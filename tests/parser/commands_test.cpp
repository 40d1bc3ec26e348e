#include <gtest/gtest.h>

#include <future>

#include "lib/sync.hpp"
#include "parser/commands.hpp"
#include "parser_support.hpp"

using namespace velkor;

namespace {

struct Fixture {
  Guarded<ParserEngine> engine;
  CommandTable table;
  std::thread command_thread;

  Fixture() {
    bind_parser_commands(table, [this](const auto& body) {
      auto access = engine.lock();
      return body(*access, access.broken());
    });
    command_thread = std::thread([this] { table.run_command_thread(); });
  }
  ~Fixture() {
    table.stop();
    command_thread.join();
  }

  Outcome call(std::string_view args_json) {
    std::promise<Outcome> p;
    Call c;
    c.cmd = "parser_set_rules";
    c.args = parse_json_keeping_duplicates(args_json);
    c.respond = [&p](Outcome o) { p.set_value(std::move(o)); };
    EXPECT_TRUE(table.dispatch(std::move(c)));
    return p.get_future().get();
  }
};

const char* kGood = R"({"rules":{"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}}]}})";

TEST(ParserSetRules, InstallsAndAnswersTheReaderAndRuleTexts) {
  Fixture fx;
  Outcome ok = fx.call(kGood);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(fx.engine.lock()->templates().size(), 1u);

  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"rules":{"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"footer","headerBytes":null}}]}})",
       "invalid args `rules` for command `parser_set_rules`: templates[0].boundary.headerBytes: invalid type: null, expected a sequence"},
      {R"({"rules":{"templates":[{"id":"t","color":"c","enabled":true,"boundary":{"mode":"footer"}}]}})",
       "invalid args `rules` for command `parser_set_rules`: templates[0].name: missing field `name`"},
      {R"({})", "invalid args `rules` for command `parser_set_rules`: command parser_set_rules missing required key rules"},
      {R"({"rules":{"templates":[],"templates":[]}})",
       "invalid args `rules` for command `parser_set_rules`: templates: duplicate field `templates`"},
      {R"({"rules":{"templates":[{"id":"t","name":"坏","color":"c","enabled":true,"boundary":{"mode":"footer"}}]}})",
       "模板[坏]缺少帧尾字节"},
  };
  for (const auto& c : cases) {
    Outcome o = fx.call(c.args);
    EXPECT_FALSE(o.ok) << c.args;
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_EQ(fx.engine.lock()->templates().size(), 1u);  // every refusal left the rules alone

  EXPECT_TRUE(fx.call(R"({"rules":[[]],"other":1})").ok);
  EXPECT_TRUE(fx.engine.lock()->templates().empty());
}

// The page reads why each template is refused from these values, never from the texts.
TEST(ParserCheckRules, AnswersOneRefusalPerRefusedTemplateWithItsIndexAndKey) {
  const Json answer = check_rules_outcome(parse_json_keeping_duplicates(R"({"templates":[
    {"id":"a","name":"A","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10],"maxLength":"abc"}},
    {"id":"b","name":"B","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}},
    {"id":"c","name":"C","color":"c","enabled":true},
    {"id":"d","name":"D","color":"c","enabled":true,"boundary":{"mode":"fixedLength","fixedLength":8},
     "fields":[{"id":"f","name":"F","offset":0,"type":"uint8"},{"id":"g","name":"G","offset":900,"type":"uint8"}]},
    {"id":"e","name":"E","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10],"discs":[{"offset":0,"value":[1,300]}]}},
    7]})"))
                           .json();
  const Json expected = Json::parse(R"([
    {"code":"invalid_type","template":0,"key":"boundary.maxLength","text":"invalid type: string \"abc\", expected u64","expected":"u64"},
    {"code":"missing_field","template":2,"key":"boundary","text":"missing field `boundary`","expected":""},
    {"code":"field_offset","template":3,"key":"fields[1].offset","text":"字段[G]偏移900超出最大帧长","expected":""},
    {"code":"invalid_value","template":4,"key":"boundary.discs[0].value","text":"invalid value: integer `300`, expected u8","expected":"u8"},
    {"code":"invalid_type","template":5,"key":"","text":"invalid type: integer `7`, expected struct FrameTemplate","expected":"struct FrameTemplate"}
  ])");
  EXPECT_EQ(answer, expected) << answer.dump(1);

  // a rule set that is not a list of templates is refused as a whole
  const Json whole = check_rules_outcome(Json(5)).json();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(whole[0]["template"].is_null());
  EXPECT_EQ(whole[0]["code"], "invalid_type");
  EXPECT_TRUE(check_rules_outcome(Json::parse(R"({"templates":[]})")).json().empty());
}

TEST(ParserSetRules, BrokenLock) {
  Fixture fx;
  fx.engine.mark_broken_for_test();
  Outcome o = fx.call(kGood);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "解析引擎锁中毒");
  // a broken lock still answers, and a reader failure comes first
  EXPECT_EQ(fx.call(R"({"rules":5})").error, "invalid args `rules` for command `parser_set_rules`: invalid type: integer `5`, expected struct ParseRules");
}

}  // namespace
