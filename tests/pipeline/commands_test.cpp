/*
 * Drives the capture and parser commands by name through a real command table that runs on its own
 * thread, and checks the JSON values or exact error texts that come back. Received bytes skip the
 * table: tests hand them to ingest directly, then see their effect through commands, app events,
 * channel messages or files. Commands and ingest share one capture, so what one step stores,
 * records or subscribes to is still in force for the next. Tests that mark a lock as broken do so
 * at their end, since later calls that need it are refused.
 */
#include "pipeline/commands.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lib/json_bytes.hpp"
#include "pipeline/capture_support.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/demo_presets.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/ingest.hpp"
#include "pipeline/recorder.hpp"

using namespace velkor;
namespace fs = std::filesystem;

namespace {

class CaptureCommands : public ::testing::Test {
 protected:
  // Both sets of commands are bound before the thread starts, so the table is complete when it
  // begins to run.
  void SetUp() override {
    table_.set_app(app_);
    bind_capture_commands(table_, wiring_.parts());
    bind_parser_commands(table_, parser_engine_access(wiring_.capture));
    thread_ = std::thread([this] { table_.run_command_thread(); });
    // The process id keeps test processes running side by side out of each other's files. Tests
    // within one process get the same name, so they rely on TearDown removing the directory.
    dir_ = fs::temp_directory_path() / ("velkor-cmd-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  // The order matters: demo_stop goes through the table, so it precedes stop; the join needs the
  // command loop to have been told to end; the files go last, when no command can still be using
  // them.
  void TearDown() override {
    call("demo_stop", Json::object());
    table_.stop();
    thread_.join();
    fs::remove_all(dir_);
  }
  // Makes an asynchronous command look like a plain call by blocking on a future until the command
  // responds. The promise is shared because std::promise cannot be copied while the callback
  // holding it can. A second response would throw from set_value.
  Outcome call(const std::string& cmd, Json args, std::function<AnswerRoom(std::size_t)> room_for_answer = nullptr) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto fut = promise->get_future();
    Call c{.cmd = cmd,
           .args = std::move(args),
           .window = "main",
           .resolve_channel = [this](const Json& ref) -> ChannelHandle {
             // An object with this key resolves to the one recording channel, whatever the key's
             // value; other references resolve to null.
             return ref.is_object() && ref.contains("__channel__") ? channel_ : nullptr;
           },
           .respond = [promise](Outcome o) { promise->set_value(std::move(o)); },
           .room_for_answer = std::move(room_for_answer)};
    EXPECT_TRUE(table_.dispatch(std::move(c)));
    return fut.get();
  }
  // Runs on the test's own thread, so its effects can be checked as soon as it returns.
  void in(std::vector<std::uint8_t> bytes) { ingest(wiring_.capture, app_, bytes); }

  velkor::testing::CaptureApp wiring_;
  std::shared_ptr<velkor::testing::RecordingApp> app_ = wiring_.app;
  std::shared_ptr<velkor::testing::RecordingChannel> channel_ = std::make_shared<velkor::testing::RecordingChannel>();
  CommandTable table_;
  std::thread thread_;
  fs::path dir_;
};

TEST_F(CaptureCommands, HexCommands) {
  in({1, 2, 3, 2, 3});
  // The end is exclusive: of the bytes 1 2 3 2 3, the range 1 to 3 holds 2 and 3, which is "AgM="
  // in base64. The total still counts all five.
  Outcome w = call("hex_fetch", {{"start", 1}, {"end", 3}});
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.json()["start"], 1);
  EXPECT_EQ(w.json()["total"], 5);
  EXPECT_EQ(w.json()["bytes"], "AgM=");
  EXPECT_EQ(w.json()["spans"], Json::array());
  // The pattern 2 3 begins at positions 1 and 3, and both matches are reported by position.
  Outcome s = call("hex_search", {{"pattern", {2, 3}}});
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.value, (Json::array({{{"seq", 1}}, {{"seq", 3}}})));
  EXPECT_EQ(call("hex_search", {{"pattern", Json::array()}}).error, "搜索内容为空");
  EXPECT_TRUE(call("hex_clear", Json::object()).ok);
  EXPECT_EQ(call("hex_fetch", {{"start", 0}, {"end", 100}}).json()["total"], 0);
  EXPECT_EQ(call("hex_fetch", {{"start", 0}}).error,
            "invalid args `end` for command `hex_fetch`: command hex_fetch missing required key end");

  // With the lock broken, reading and searching are refused, yet clearing still succeeds.
  wiring_.capture->store->ring.mark_broken_for_test();
  EXPECT_EQ(call("hex_fetch", {{"start", 0}, {"end", 1}}).error, "缓冲锁中毒");
  EXPECT_EQ(call("hex_search", {{"pattern", {1}}}).error, "缓冲锁中毒");
  EXPECT_TRUE(call("hex_clear", Json::object()).ok);
}

// Before a subscription, received bytes go out as app events. Afterwards the event count stays at
// one and the second batch appears on the channel instead.
TEST_F(CaptureCommands, SubscribeSwitchesFromEventsToTheChannel) {
  in({7});
  EXPECT_EQ(app_->events("serial:rx").size(), 1u);
  ASSERT_TRUE(call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}).ok);
  in({8});
  EXPECT_EQ(app_->events("serial:rx").size(), 1u);
  EXPECT_EQ(channel_->messages().size(), 1u);
  // A bare number is not a channel reference, so the resolver gives null and the command fails.
  EXPECT_FALSE(call("ipc_subscribe", {{"channel", 5}}).ok);
}

TEST_F(CaptureCommands, RecordingCapturesReceivedBytesOnly) {
  const std::string a = (dir_ / "a.log").string();
  const std::string b = (dir_ / "b.log").string();
  { std::ofstream(a) << "old content"; }
  ASSERT_TRUE(call("start_record", {{"path", a}}).ok);
  EXPECT_EQ(fs::file_size(a), 0u);  // emptied
  in({1, 2});
  report_sent(*wiring_.capture, app_, std::vector<std::uint8_t>{9, 9});  // sent bytes are never recorded
  // Starting again while a recording runs switches files: the first keeps its two bytes and the
  // third goes to the second file.
  ASSERT_TRUE(call("start_record", {{"path", b}}).ok);
  in({3});
  ASSERT_TRUE(call("stop_record", Json::object()).ok);
  in({4});
  EXPECT_EQ(fs::file_size(a), 2u);
  EXPECT_EQ(fs::file_size(b), 1u);
  // Stopping with nothing being recorded is a success, not an error.
  EXPECT_TRUE(call("stop_record", Json::object()).ok);
  EXPECT_EQ(call("start_record", {{"path", (dir_ / "no" / "x").string()}}).error,
            "创建日志文件失败: No such file or directory (os error 2)");

  // Closing any link ends the recording.
  ASSERT_TRUE(call("start_record", {{"path", a}}).ok);
  // Starting again emptied the file, so a size of zero after the next byte shows that nothing was
  // written once the recording was closed.
  close_recording(*wiring_.capture);
  in({5});
  EXPECT_EQ(fs::file_size(a), 0u);

  wiring_.capture->recorder->mark_broken_for_test();
  EXPECT_EQ(call("start_record", {{"path", b}}).error, "状态锁中毒");
  EXPECT_EQ(call("stop_record", Json::object()).error, "状态锁中毒");
}

TEST_F(CaptureCommands, FileCommands) {
  const std::string p = (dir_ / "f.txt").string();
  ASSERT_TRUE(call("save_text_file", {{"path", p}, {"content", "中文\n"}}).ok);
  EXPECT_EQ(call("read_text_file", {{"path", p}}).json(), "中文\n");
  // Written as text the way the JSON writer writes it, control characters and quotes included.
  const std::string controls = "a\x01\x1f\"\\\t\b\f\r\x7f中";
  ASSERT_TRUE(call("save_text_file", {{"path", p}, {"content", controls}}).ok);
  EXPECT_EQ(call("read_text_file", {{"path", p}}).value_text, Json(controls).dump());
  // The byte 255 cannot occur in UTF-8, so this same file reads back as bytes but is refused as
  // text.
  ASSERT_TRUE(call("save_binary_file", {{"path", p}, {"content", {0, 255, 128}}}).ok);
  EXPECT_EQ(call("read_binary_file", {{"path", p}}).bytes, (std::vector<std::uint8_t>{0, 255, 128}));
  EXPECT_EQ(call("read_text_file", {{"path", p}}).error, "读取文件失败: stream did not contain valid UTF-8");
  EXPECT_EQ(call("read_binary_file", {{"path", (dir_ / "none").string()}}).error,
            "读取文件失败: No such file or directory (os error 2)");
}

// Calls whose answers may be megabytes ask for room for them first: for at least the size of
// the answer they make (with room for the few bytes around it), and are refused without room.
TEST_F(CaptureCommands, LargeReadsAskForRoomForTheirWholeAnswer) {
  // Rules and parsed chunks give the wide hex fetch spans to report as well as bytes, so the room
  // asked for has to cover both.
  ASSERT_TRUE(call("parser_set_rules", {{"rules", velkor::testing::demo_preset_rules()}}).ok);
  for (std::uint64_t c = 0; c < 200; ++c) in(demo_chunk(c));
  const std::string text = (dir_ / "t.txt").string();
  std::ofstream(text, std::ios::binary) << std::string(5000, '\x01') << "中文\"" << std::string(3000, 'x');
  const std::string bytes = (dir_ / "b.bin").string();
  {
    std::ofstream out(bytes, std::ios::binary);
    // The factor is odd, so the low byte passes through all 256 values, giving decimal numbers of
    // one, two and three digits.
    for (int i = 0; i < 7000; ++i) out.put(static_cast<char>(i * 7919));
  }
  // One fetch ends far past the stored bytes and the other covers a single byte, so the request
  // must follow what is really there at both extremes.
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"hex_fetch", {{"start", 0}, {"end", 1u << 30}}},
      {"hex_fetch", {{"start", 5}, {"end", 6}}},
      {"read_text_file", {{"path", text}}},
      {"read_binary_file", {{"path", bytes}}},
  };
  // What the shell wraps around a value: {"id":<id>,"ok":<value>}.
  constexpr std::size_t kAround = 40;
  for (const Case& c : cases) {
    // Stays 0 if the command does not ask at all, which then fails the lower bound.
    std::size_t asked = 0;
    const Outcome made = call(c.cmd, c.args, [&](std::size_t n) {
      asked = n;
      return AnswerRoom{};
    });
    ASSERT_TRUE(made.ok) << c.cmd << ": " << made.error;
    std::string value = made.value_text;
    // Binary answers arrive as raw bytes, so they are written out as text first to measure the
    // size they take when sent.
    if (made.bytes) write_byte_array(value, *made.bytes);
    EXPECT_GE(asked, value.size() + kAround) << c.cmd << " " << c.args.dump();
    // The upper bound stops a command from passing by asking for far too much; the fixed 1024
    // leaves slack for tiny answers.
    EXPECT_LT(asked, 2 * value.size() + 1024) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(call(c.cmd, c.args,
                   [](std::size_t) {
                     return AnswerRoom{false, "aiwidget-1"};
                   })
                  .error,
              no_answer_room_text(c.cmd, "aiwidget-1"))
        << c.cmd;
  }
}

TEST_F(CaptureCommands, PathsWithNulAreRefusedNotCut) {
  const std::string cut = (dir_ / "f.txt").string();
  // The NUL is added as a counted string because a plain literal would end at it. C file calls
  // stop there too, so without the refusal this path would open f.txt.
  const std::string path = cut + std::string(1, '\0') + ".png";
  const std::string quoted = Json(path).dump();
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"save_text_file", {{"path", path}, {"content", "x"}}},
      {"save_binary_file", {{"path", path}, {"content", {1}}}},
      {"start_record", {{"path", path}}},
      {"read_text_file", {{"path", path}}},
      {"read_binary_file", {{"path", path}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args).error, "invalid args `path` for command `" + std::string(c.cmd) +
                                             "`: invalid value: string " + quoted +
                                             ", expected a path without NUL characters");
    // The shortened name must not exist either, which shows that the refusal came before any file
    // was created.
    EXPECT_FALSE(fs::exists(cut)) << c.cmd;
  }
}

TEST_F(CaptureCommands, Demo) {
  EXPECT_EQ(call("demo_running", Json::object()).value, false);
  ASSERT_TRUE(call("demo_start", Json::object()).ok);
  EXPECT_EQ(call("demo_running", Json::object()).value, true);
  EXPECT_EQ(call("demo_start", Json::object()).error, "演示数据源已在运行");
  // The lock is a temporary released when the lambda returns, so the demo can add bytes between
  // polls.
  auto total = [&] { return wiring_.capture->store->ring.lock()->total(); };
  EXPECT_TRUE(velkor::testing::wait_until([&] { return total() > 0; }));
  ASSERT_TRUE(call("demo_stop", Json::object()).ok);
  EXPECT_EQ(call("demo_running", Json::object()).value, false);
  EXPECT_TRUE(call("demo_stop", Json::object()).ok);
}

TEST_F(CaptureCommands, RulesReachTheSharedEngine) {
  ASSERT_TRUE(call("parser_set_rules", {{"rules", velkor::testing::demo_preset_rules()}}).ok);
  in(demo_chunk(0));
  Outcome w = call("hex_fetch", {{"start", 0}, {"end", 24}});
  ASSERT_TRUE(w.ok);
  // The two frames sit end to end: 13 bytes from 0, then 11 from 13, filling the 24 bytes fetched.
  EXPECT_EQ(w.json()["spans"], (Json::array({{{"start", 0}, {"len", 13}, {"tplId", "v7-03"}, {"valid", true}},
                                             {{"start", 13}, {"len", 11}, {"tplId", "wit-51"}, {"valid", true}}})));
  wiring_.capture->store->parser.mark_broken_for_test();
  EXPECT_EQ(call("parser_set_rules", {{"rules", velkor::testing::demo_preset_rules()}}).error, "解析引擎锁中毒");
}

}  // namespace
