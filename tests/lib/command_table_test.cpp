/*
 * Runs a CommandTable with its command loop on a second thread and checks how calls are matched by
 * name, how their arguments are read, and in which order they run and are answered. A test
 * dispatches a Call whose respond callback fulfils a promise, then waits on the matching future
 * for the Outcome. The ordering tests hold a handler back with a second promise, look at the state
 * meanwhile, and then release it.
 */
#include "lib/command.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "common/echo_commands.hpp"
#include "common/wait_until.hpp"

using velkor::Call;
using velkor::CommandTable;
using velkor::Invocation;
using velkor::Json;
using velkor::Outcome;

namespace {

// The future is made from the promise, so promise has to stay declared first: members are
// initialised in declaration order. Answers are held by shared_ptr because both the respond
// callback and the waiting test use them.
struct Answer {
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
};

class CommandTableTest : public ::testing::Test {
 protected:
  // The commands shared by the tests are bound before the loop starts; several tests bind more of
  // their own while it is running.
  void SetUp() override {
    velkor::testing::bind_echo_commands(table_);
    table_.bind("ai_upload_report", velkor::Runs::Task, [](Invocation& inv) {
      auto proxy = inv.args.opt_text("proxy");
      return Outcome::success(proxy ? Json(*proxy) : Json(nullptr));
    });
    thread_ = std::thread([this] { table_.run_command_thread(); });
  }
  void TearDown() override {
    // stop() has to come before join(), which waits for run_command_thread() to return.
    table_.stop();
    thread_.join();
  }
  // Blocks until respond has delivered the Outcome. A command whose handler waits for something
  // the test does later can't go through here, so such calls are dispatched directly.
  Outcome call(const std::string& cmd, Json args) {
    auto answer = std::make_shared<Answer>();
    Call c{.cmd = cmd, .args = std::move(args), .window = "main", .respond = [answer](Outcome o) {
             answer->promise.set_value(std::move(o));
           }};
    EXPECT_TRUE(table_.dispatch(std::move(c)));
    return answer->future.get();
  }
  CommandTable table_;
  std::thread thread_;
};

// A name that differs in case or by a trailing space, or that is empty, is refused by dispatch
// returning false. No respond is set, since the refusal is read from the return value.
TEST_F(CommandTableTest, NamesMatchByteForByte) {
  for (const char* name : {"Hex_fetch", "hex_fetch ", "", "HEX_FETCH"}) {
    Call c{.cmd = name, .args = Json::object(), .window = "main"};
    EXPECT_FALSE(table_.dispatch(std::move(c))) << name;
  }
  EXPECT_EQ(CommandTable::not_found_text("Hex_fetch"), "Command Hex_fetch not found");
}

// Each text names the argument and the command first and then the cause. For example, hex_fetch
// given only start gets past that argument and fails on end as a missing key, while an args value
// that is an array instead of an object is reported as a bytes payload.
TEST_F(CommandTableTest, ArgumentReadingTexts) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"read_text_file", Json::object(),
       "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
      {"read_text_file", Json::array({1}),
       "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key path but "
       "the IPC call used a bytes payload"},
      {"hex_fetch", Json{{"start", -1}, {"end", 2}},
       "invalid args `start` for command `hex_fetch`: invalid value: integer `-1`, expected u64"},
      {"hex_fetch", Json{{"start", 1.5}, {"end", 2}},
       "invalid args `start` for command `hex_fetch`: invalid type: floating point `1.5`, expected u64"},
      {"hex_fetch", Json{{"start", 1}},
       "invalid args `end` for command `hex_fetch`: command hex_fetch missing required key end"},
      {"save_binary_file", Json{{"path", "p"}, {"content", {1, 256}}},
       "invalid args `content` for command `save_binary_file`: invalid value: integer `256`, expected u8"},
  };
  for (auto& c : cases) {
    Outcome o = call(c.cmd, c.args);
    EXPECT_FALSE(o.ok) << c.cmd;
    EXPECT_EQ(o.error, c.error);
  }
}

TEST_F(CommandTableTest, OptionalTextsAndExtraKeys) {
  // A missing key and an explicit null look the same to opt_text: both leave proxy empty, and the
  // handler answers null.
  EXPECT_EQ(call("ai_upload_report", Json{{"other", 1}}).value, nullptr);
  EXPECT_EQ(call("ai_upload_report", Json{{"proxy", nullptr}}).value, nullptr);
  EXPECT_EQ(call("ai_upload_report", Json{{"proxy", "socks5://h"}}).value, "socks5://h");
  Outcome o = call("hex_fetch", Json{{"start", 1}, {"end", 2}, {"extra", "x"}});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.value.dump(), R"({"end":2,"start":1})");
}

TEST_F(CommandTableTest, TaskAnswersAfterALaterThreadCommand) {
  std::promise<void> release;
  // A shared_future can be copied into the handler's capture, which a plain std::future can't.
  auto released = release.get_future().share();
  table_.bind("stop_record", velkor::Runs::Task, [released](Invocation&) {
    released.wait();
    return Outcome::success("task");
  });
  auto task_answer = std::make_shared<Answer>();
  table_.dispatch(
      Call{.cmd = "stop_record", .args = Json::object(), .window = "main", .respond = [task_answer](Outcome o) {
             task_answer->promise.set_value(std::move(o));
           }});
  // This returns only because the waiting Task handler does not occupy the command thread. If it
  // did, the call would never be answered, as the release comes further down.
  Outcome thread_answer = call("read_text_file", Json{{"path", "x"}});
  EXPECT_EQ(thread_answer.value, "x");
  // A wait of zero milliseconds only polls: timeout means the task has not answered yet.
  EXPECT_EQ(task_answer->future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(task_answer->future.get().value, "task");
}

TEST_F(CommandTableTest, ThreadCommandsRunOneAtATimeInArrivalOrder) {
  std::vector<int> order;
  table_.bind("demo_running", velkor::Runs::Thread, [&order](Invocation& inv) {
    int n = static_cast<int>(inv.args.u64("n"));
    // The first command is the slow one, so if the commands overlapped, 1 to 4 would be recorded
    // before 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(n == 0 ? 30 : 0));
    // No lock is needed while these handlers run one at a time on one thread. The test reads order
    // only after every answer has come in through its future.
    order.push_back(n);
    return Outcome::success(true);
  });
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 5; ++i) {
    auto a = std::make_shared<Answer>();
    answers.push_back(a);
    table_.dispatch(Call{.cmd = "demo_running", .args = Json{{"n", i}}, .window = "main", .respond = [a](Outcome o) {
                           a->promise.set_value(std::move(o));
                         }});
  }
  for (auto& a : answers) a->future.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A lane call's arrival step runs as it is dispatched, while the call ahead of it still holds
// the lane, and what it returns runs once the call has been answered.
TEST_F(CommandTableTest, ALaneCallsArrivalStepRunsBeforeItsTurnAndItsEndAfterItsAnswer) {
  std::mutex m;
  std::vector<std::string> log;
  // The log is written from the dispatching thread and from those that run the handlers and
  // answers, so each access takes the mutex.
  const auto note = [&](std::string s) {
    std::lock_guard lk(m);
    log.push_back(std::move(s));
  };
  std::promise<void> release;
  auto released = release.get_future().share();
  table_.add(velkor::CommandEntry{.name = "send_data",
                                  .runs = velkor::Runs::Lane,
                                  .handler =
                                      [&, released](Invocation&) {
                                        // Holds the "link" lane until the test releases it.
                                        // close_port names the same lane, so it has to queue
                                        // behind this call.
                                        released.wait();
                                        note("send ran");
                                        return Outcome::success();
                                      },
                                  .thread = std::string("link")});
  table_.add(velkor::CommandEntry{.name = "close_port",
                                  .runs = velkor::Runs::Lane,
                                  .handler =
                                      [&](Invocation&) {
                                        note("close ran");
                                        return Outcome::success();
                                      },
                                  .thread = std::string("link"),
                                  .on_arrival = [&]() -> std::function<void()> {
                                    note("close arrived");
                                    return [&] { note("close over"); };
                                  }});
  auto sent = std::make_shared<Answer>(), closed = std::make_shared<Answer>();
  const auto dispatch = [&](const std::string& cmd, std::shared_ptr<Answer> a) {
    table_.dispatch(Call{.cmd = cmd, .args = Json::object(), .window = "main", .respond = [a, &note, cmd](Outcome o) {
                           // Noted before the promise is fulfilled, so the entry is already in the
                           // log when the test wakes from the future.
                           note("answered " + cmd);
                           a->promise.set_value(std::move(o));
                         }});
  };
  dispatch("send_data", sent);
  dispatch("close_port", closed);
  {
    std::lock_guard lk(m);
    // send_data is still held and close_port is queued behind it, so the arrival step is the only
    // thing that can have been logged.
    EXPECT_EQ(log, std::vector<std::string>{"close arrived"});
  }
  release.set_value();
  sent->future.get();
  closed->future.get();
  // "close over" is logged after the answer, so a ready future does not mean it is there yet.
  // Waiting for all six entries also means no callback has a note left to write when m and log go
  // out of scope.
  EXPECT_TRUE(velkor::testing::wait_until([&] {
    std::lock_guard lk(m);
    return log.size() == 6;
  }));
  std::lock_guard lk(m);
  EXPECT_EQ(log, (std::vector<std::string>{"close arrived", "send ran", "answered send_data", "close ran",
                                           "answered close_port", "close over"}));
}

// An exception thrown inside blocking() becomes a failed Outcome instead of leaving the handler. A
// std::exception adds its message, quoted and escaped, so no "ports" ends up with backslashes
// before its quotes; a thrown int has no message and the text stops at "panicked".
TEST_F(CommandTableTest, BlockingJobFailuresGiveTaskTexts) {
  table_.bind("list_ports", velkor::Runs::Task, [](Invocation& inv) {
    return Outcome::success(inv.blocking([]() -> int { throw std::runtime_error("no \"ports\""); }));
  });
  table_.bind("open_port", velkor::Runs::Task,
              [](Invocation& inv) { return Outcome::success(inv.blocking([]() -> int { throw 5; })); });
  Outcome text = call("list_ports", Json::object());
  EXPECT_FALSE(text.ok);
  // Only the start and the end are compared; what stands between them is left open.
  EXPECT_TRUE(text.error.starts_with("task ")) << text.error;
  EXPECT_TRUE(text.error.ends_with(" panicked with message \"no \\\"ports\\\"\"")) << text.error;
  Outcome other = call("open_port", Json::object());
  EXPECT_TRUE(other.error.ends_with(" panicked")) << other.error;
}

}  // namespace
