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
       "invalid args `rules` for command `parser_set_rules`: invalid type: null, expected a sequence"},
      {R"({"rules":{"templates":[{"id":"t","color":"c","enabled":true,"boundary":{"mode":"footer"}}]}})",
       "invalid args `rules` for command `parser_set_rules`: missing field `name`"},
      {R"({})", "invalid args `rules` for command `parser_set_rules`: command parser_set_rules missing required key rules"},
      {R"({"rules":{"templates":[],"templates":[]}})",
       "invalid args `rules` for command `parser_set_rules`: duplicate field `templates`"},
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
