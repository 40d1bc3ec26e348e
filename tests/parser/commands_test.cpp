/*
 * Drives the parser's commands the way a page does, through a command table whose own thread runs
 * beside the test. Fixture binds the commands to a lock-guarded engine; send() dispatches a call
 * and hands back a future, and call() waits for that future. The tests then look at the answer, at
 * the order of answers and at the templates left in the engine. Several of them hold the engine's
 * lock or stop the table on purpose, so when a lock is released and when a future is awaited
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/sync.hpp"
#include "parser/commands.hpp"
#include "parser_support.hpp"

using namespace velkor;

namespace {

// The parser's commands on a command table with its command thread, beside a cheap command
// of that thread ("ping"); answers are kept in the order they come.
struct Fixture {
  // Declared before the table, so it is destroyed after it: the bound commands reach the engine
  // through this fixture.
  Guarded<ParserEngine> engine;
  CommandTable table;
  std::thread command_thread;
  std::mutex answers_mutex;
  std::vector<std::string> answer_order;  // the names given to send(), as their answers came

  Fixture() {
    // Each command gets the engine only inside this callback, which holds the lock for as long as
    // body runs. A broken lock is passed on as a flag, so the command itself chooses its answer.
    bind_parser_commands(table, [this](const auto& body) {
      auto access = engine.lock();
      return body(*access, access.broken());
    });
    // Never touches the engine, so it can be answered while the engine's lock is held elsewhere.
    table.bind("ping", Runs::Thread, [](Invocation&) { return Outcome::success("pong"); });
    // Started last, once both commands are bound and every member it may reach exists.
    command_thread = std::thread([this] { table.run_command_thread(); });
  }
  ~Fixture() {
    // stop() has to come first, since join() waits until run_command_thread() returns. Without the
    // join, destroying a running std::thread would end the program.
    table.stop();
    command_thread.join();
  }

  // Blocks until the answer is there, so it must not be called while the caller holds the engine's
  // lock: the install needs that lock. The parser keeps duplicate keys, which lets the refusal of
  // a repeated templates key be tested.
  Outcome call(std::string_view args_json) {
    return send("parser_set_rules", parse_json_keeping_duplicates(args_json), "set").get();
  }

  std::future<Outcome> send(std::string cmd, Json args, std::string name, std::string window = "main") {
    // Shared because std::promise cannot be copied, while the respond callback that holds it may
    // have to be.
    auto p = std::make_shared<std::promise<Outcome>>();
    Call c;
    c.cmd = std::move(cmd);
    c.args = std::move(args);
    c.window = std::move(window);
    c.respond = [this, p, name = std::move(name)](Outcome o) {
      {
        std::lock_guard lk(answers_mutex);
        answer_order.push_back(name);
      }
      // Set only after the name is recorded, so a test that has its answer from the future already
      // finds the name in answer_order. A second answer to the same call would make set_value()
      // throw.
      p->set_value(std::move(o));
    };
    EXPECT_TRUE(table.dispatch(std::move(c)));
    return p->get_future();
  }
};

// The arguments of parser_set_rules with `n` footer templates, ids "<prefix><index>", headers
// of their own up to 65,536.
Json many_templates(int n, const std::string& prefix) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    // The index is spread over two header bytes, low one first: 300 gives 170, 44, 1. From 65,536
    // on the headers repeat, while the ids stay distinct.
    list.push_back(Json{
        {"id", prefix + std::to_string(i)},
        {"name", "T"},
        {"color", "c"},
        {"enabled", true},
        {"boundary", {{"mode", "footer"}, {"headerBytes", {170, i & 255, (i >> 8) & 255}}, {"footerBytes", {10}}}}});
  }
  return Json{{"rules", {{"templates", std::move(list)}}}};
}

// Leaves the future unread, so get() still works afterwards, and turns a call that is never
// answered into a failed expectation.
bool answered_within(std::future<Outcome>& f, std::chrono::seconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

const char* kGood =
    R"({"rules":{"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}}]}})";

// Failures of the reader carry the "invalid args" prefix and the path to the value; a template
// that reads well but breaks a rule, such as a footer boundary without footer bytes, is answered
// with the rule's text alone.
TEST(ParserSetRules, InstallsAndAnswersTheReaderAndRuleTexts) {
  Fixture fx;
  Outcome ok = fx.call(kGood);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_TRUE(ok.value.is_null());
  // The temporary lock ends with this statement, so the calls below can take it again.
  EXPECT_EQ(fx.engine.lock()->templates().size(), 1u);

  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"rules":{"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"footer","headerBytes":null}}]}})",
       "invalid args `rules` for command `parser_set_rules`: templates[0].boundary.headerBytes: invalid type: null, "
       "expected a sequence"},
      {R"({"rules":{"templates":[{"id":"t","color":"c","enabled":true,"boundary":{"mode":"footer"}}]}})",
       "invalid args `rules` for command `parser_set_rules`: templates[0].name: missing field `name`"},
      {R"({})",
       "invalid args `rules` for command `parser_set_rules`: command parser_set_rules missing required key rules"},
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

  // A rule set may also come as a sequence, whose first element is the template list; here that
  // list is empty and replaces the installed one. The unknown key other is ignored.
  EXPECT_TRUE(fx.call(R"({"rules":[[]],"other":1})").ok);
  EXPECT_TRUE(fx.engine.lock()->templates().empty());
}

// The page reads why each template is refused from these values, never from the texts.
TEST(ParserCheckRules, AnswersOneRefusalPerRefusedTemplateWithItsIndexAndKey) {
  // Takes the rule set itself, without the rules wrapper of the command. The second template is
  // valid and gets no entry, yet the ones after it keep their positions in the list.
  const Json answer = check_rules_outcome(parse_json_keeping_duplicates(R"({"templates":[
    {"id":"a","name":"A","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10],"maxLength":"abc"}},
    {"id":"b","name":"B","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]}},
    {"id":"c","name":"C","color":"c","enabled":true},
    {"id":"d","name":"D","color":"c","enabled":true,"boundary":{"mode":"fixedLength","fixedLength":8},
     "fields":[{"id":"f","name":"F","offset":0,"type":"uint8"},{"id":"g","name":"G","offset":900,"type":"uint8"}]},
    {"id":"e","name":"E","color":"c","enabled":true,"boundary":{"mode":"footer","footerBytes":[10],"discs":[{"offset":0,"value":[1,300]}]}},
    7]})"))
                          .json();
  // key is the path inside the template and is empty when the template itself has the wrong type.
  // expected is filled only for a wrong type or value.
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

// The engine's lock is held as while a chunk is scanned: the install can only finish after it,
// and the calls that come after it are answered before.
TEST(ParserSetRules, ManyTemplatesAreInstalledWhileOtherCallsAreAnswered) {
  Fixture fx;
  // Held in an optional so that the lock can be released in the middle of the test.
  std::optional<Guarded<ParserEngine>::Access> scanning(fx.engine.lock());
  auto install = fx.send("parser_set_rules", many_templates(100000, "t"), "install");
  auto own = fx.send("ping", Json::object(), "ping of the same page");
  auto other = fx.send("ping", Json::object(), "ping of another page", "aiwidget-1");
  const bool others_answered =
      answered_within(own, std::chrono::seconds(60)) && answered_within(other, std::chrono::seconds(60));
  // Must come before install.get(), which would otherwise wait forever for an install that needs
  // this lock.
  scanning.reset();
  EXPECT_TRUE(others_answered) << "a cheap call waited for the install";
  const Outcome installed = install.get();
  EXPECT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(fx.answer_order.back(), "install");
  EXPECT_EQ(fx.engine.lock()->templates().size(), 100000u);
}

TEST(ParserSetRules, OfTwoInstallsInARowTheLaterEndsInstalled) {
  Fixture fx;
  auto first = fx.send("parser_set_rules", many_templates(100000, "first"), "first");
  // Far smaller than the first, so it would overtake it if the two installs were not kept in
  // order.
  auto second = fx.send("parser_set_rules", many_templates(1, "second"), "second");
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(fx.answer_order, (std::vector<std::string>{"first", "second"}));
  auto engine = fx.engine.lock();
  ASSERT_EQ(engine->templates().size(), 1u);
  EXPECT_EQ(engine->templates()[0].id, "second0");
}

// Each install is answered once, the one running as the table stops and one sent after.
TEST(ParserSetRules, InstallsWhileTheTableStopsAreAnsweredOnce) {
  // The engine, the mutex and the answers live outside the block because the callbacks use them
  // until the table is gone.
  Guarded<ParserEngine> engine;
  std::mutex mutex;
  std::vector<std::pair<std::string, Outcome>> answers;
  {
    CommandTable table;
    bind_parser_commands(table, [&engine](const auto& body) {
      auto access = engine.lock();
      return body(*access, access.broken());
    });
    std::thread command_thread([&table] { table.run_command_thread(); });
    auto send = [&](Json args, std::string name) {
      Call c;
      c.cmd = "parser_set_rules";
      c.args = std::move(args);
      // The name is copied, since the parameter ends when send() returns and the answer may come
      // later.
      c.respond = [&, name](Outcome o) {
        std::lock_guard lk(mutex);
        answers.emplace_back(name, std::move(o));
      };
      EXPECT_TRUE(table.dispatch(std::move(c)));
    };
    send(many_templates(100000, "running"), "running");
    table.stop();
    command_thread.join();
    // Sent when the command thread has already ended; the call is still accepted, answered and
    // installed.
    send(many_templates(1, "after"), "after");
  }
  // Read without the mutex, so both answers have to be in by the time the table is destroyed.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "running");
  EXPECT_EQ(answers[1].first, "after");
  for (const auto& [name, o] : answers) EXPECT_TRUE(o.ok) << name << ": " << o.error;
  EXPECT_EQ(engine.lock()->templates().at(0).id, "after0");
}

// A broken lock refuses even a valid rule set, but arguments that cannot be read are reported
// ahead of it.
TEST(ParserSetRules, BrokenLock) {
  Fixture fx;
  fx.engine.mark_broken_for_test();
  Outcome o = fx.call(kGood);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "解析引擎锁中毒");
  // a broken lock still answers, and a reader failure comes first
  EXPECT_EQ(
      fx.call(R"({"rules":5})").error,
      "invalid args `rules` for command `parser_set_rules`: invalid type: integer `5`, expected struct ParseRules");
}

}  // namespace
