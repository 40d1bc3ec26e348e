// The shell's parts without a socket: the outbound queue's bounds, the access checks, the
// command line, the embedded file table, the launch page and the window plan.
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration/embedded_files.hpp"
#include "shell/access.hpp"
#include "shell/admission.hpp"
#include "shell/emit_budget.hpp"
#include "shell/hub.hpp"
#include "shell/launch_page.hpp"
#include "shell/options.hpp"
#include "shell/outbox.hpp"
#include "shell/window.hpp"

using namespace velkor::shell;

namespace {

OutMessage text(OutMessage::Kind kind, std::size_t n) {
  return OutMessage{kind, std::make_shared<const std::string>(n, 'x'), {}};
}
OutMessage binary(std::size_t n) {
  return OutMessage{OutMessage::Kind::Binary, nullptr, velkor::MessageBuffer(std::vector<std::uint8_t>(n))};
}

// ---- outbound queue ----

TEST(EventText, KeepsThePayloadsOwnKeyOrder) {
  EXPECT_EQ(velkor::shell::encode_event_text("parser:frames", R"({"rows":[],"total":1,"errors":0})"),
            R"({"event":"parser:frames","payload":{"rows":[],"total":1,"errors":0}})");
  EXPECT_EQ(velkor::shell::encode_event_text("a\"b", "null"), R"({"event":"a\"b","payload":null})");
}

TEST(AnswerText, KeepsAValueWrittenAsTextAsItIs) {
  EXPECT_EQ(velkor::shell::encode_answer(7, velkor::Outcome::success_text(R"({"start":1,"total":2,"bytes":""})")),
            R"({"id":7,"ok":{"start":1,"total":2,"bytes":""}})");
  EXPECT_EQ(velkor::shell::encode_answer("x", velkor::Outcome::success(velkor::Json{{"b", 1}, {"a", 2}})),
            R"({"id":"x","ok":{"a":2,"b":1}})");
  EXPECT_EQ(velkor::shell::encode_answer(nullptr, velkor::Outcome::failure("no")), R"({"err":"no","id":null})");
}

TEST(Outbox, WakesTheWriterOnlyWhenItWasIdle) {
  Outbox box;
  EXPECT_EQ(box.push(text(OutMessage::Kind::Event, 1)), Outbox::Push::QueuedWake);
  EXPECT_EQ(box.push(text(OutMessage::Kind::Event, 1)), Outbox::Push::Queued);
  EXPECT_TRUE(box.pop());
  EXPECT_TRUE(box.pop());
  EXPECT_FALSE(box.pop());  // writer goes idle
  EXPECT_EQ(box.push(binary(1)), Outbox::Push::QueuedWake);
  box.close();
  EXPECT_EQ(box.push(text(OutMessage::Kind::Answer, 1)), Outbox::Push::Closed);
  EXPECT_FALSE(box.pop());
}

TEST(Outbox, StalledPageDropsBinaryFirstThenEventsButNeverAnswers) {
  using K = OutMessage::Kind;
  Outbox box(OutboxLimits{1000, 10});
  for (int i = 0; i < 5; ++i) EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  // Over 1000 bytes: the oldest frame makes room for the new one.
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  EXPECT_EQ(box.counters().dropped_binary, 1u);
  // Events make room by dropping the oldest binary frames too.
  EXPECT_NE(box.push(text(K::Event, 300)), Outbox::Push::Dropped);
  EXPECT_EQ(box.counters().dropped_binary, 3u);
  EXPECT_NE(box.push(text(K::Event, 300)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(text(K::Event, 400)), Outbox::Push::Dropped);
  auto c = box.counters();
  EXPECT_EQ(c.dropped_binary, 6u);
  EXPECT_EQ(c.queued_bytes, 1000u);
  // With no binary frame left to drop, a new event is dropped, and so is a new frame (it
  // cannot take the place of an event).
  EXPECT_EQ(box.push(text(K::Event, 1)), Outbox::Push::Dropped);
  EXPECT_EQ(box.push(binary(1)), Outbox::Push::Dropped);
  // Answers are queued whatever the bounds say.
  for (int i = 0; i < 20; ++i) EXPECT_NE(box.push(text(K::Answer, 500)), Outbox::Push::Dropped);
  c = box.counters();
  EXPECT_EQ(c.dropped_binary, 7u);
  EXPECT_EQ(c.dropped_events, 1u);

  // One gap mark stands for the whole run of dropped frames: no frame came between the first
  // ones dropped and the last one refused (events are no frames).
  std::vector<K> kinds;
  while (auto m = box.pop()) kinds.push_back(m->kind);
  std::vector<K> expected{K::Gap, K::Event, K::Event, K::Event};
  expected.insert(expected.end(), 20, K::Answer);
  EXPECT_EQ(kinds, expected);
}

TEST(Outbox, ABurstLeavesItsNewestFramesForThePage) {
  // Room for three frames, ten sent while the page reads nothing: one mark for the seven
  // oldest, then the last three in order; the events queued among them keep their places.
  Outbox box(OutboxLimits{300, 10});
  for (std::size_t i = 1; i <= 10; ++i) {
    if (i == 4) box.push(text(OutMessage::Kind::Event, 0));
    EXPECT_NE(box.push(binary(90 + i)), Outbox::Push::Dropped);
  }
  EXPECT_EQ(box.counters().dropped_binary, 7u);
  std::vector<std::string> out;
  while (auto m = box.pop())
    out.push_back(m->kind == OutMessage::Kind::Binary ? "b" + std::to_string(m->bytes.size())
                  : m->kind == OutMessage::Kind::Gap  ? "gap"
                                                      : "text");
  EXPECT_EQ(out, (std::vector<std::string>{"gap", "text", "b98", "b99", "b100"}));
}

TEST(Outbox, AMarkAlreadyWrittenStandsForTheDropsThatFollowIt) {
  using K = OutMessage::Kind;
  Outbox box(OutboxLimits{400, 10});
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);  // the oldest gives way
  std::vector<std::string> kinds;
  const auto take = [&] {
    auto m = box.pop();
    kinds.push_back(!m ? "none" : m->kind == K::Gap ? "gap" : m->kind == K::Binary ? "b" : "text");
  };
  take();  // the mark of the dropped frame is written
  // The frame the next one evicts follows that mark at once in the frame stream: the mark
  // stands for it too.
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  EXPECT_EQ(box.counters().dropped_binary, 2u);
  take();
  take();
  // Too large to fit even in an empty queue: dropped itself, one mark for it and the next.
  EXPECT_EQ(box.push(binary(500)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(text(K::Event, 10)), Outbox::Push::Dropped);
  EXPECT_EQ(box.push(binary(500)), Outbox::Push::Dropped);  // an event between is no frame
  take();
  take();
  EXPECT_NE(box.push(binary(100)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(binary(200)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(binary(100)), Outbox::Push::Dropped);
  // An event that needs room drops the oldest frame, which follows the written mark at once.
  EXPECT_EQ(box.counters().dropped_binary, 4u);
  EXPECT_NE(box.push(text(K::Event, 100)), Outbox::Push::Dropped);
  EXPECT_EQ(box.counters().dropped_binary, 5u);
  while (box.counters().queued_messages > 0) take();
  EXPECT_EQ(kinds, (std::vector<std::string>{"gap", "b", "b", "gap", "text", "b", "b", "text"}));
}

// Previews aside: the summaries' own places in the queue.
constexpr auto kNoPreviews = std::chrono::steady_clock::duration::max();

OutMessage summary(std::uint8_t tag, bool first = false) {
  return OutMessage{OutMessage::Kind::Summary, nullptr, velkor::MessageBuffer{4, tag}, first};
}

// What the writer gets, a summary by its tag byte and a frame by its size.
std::vector<std::string> written(Outbox& box) {
  std::vector<std::string> out;
  while (auto m = box.pop()) {
    switch (m->kind) {
      case OutMessage::Kind::Summary:
        out.push_back("S" + std::to_string(m->bytes[1]));
        break;
      case OutMessage::Kind::Gap:
        EXPECT_EQ(m->bytes.to_vector(), std::vector<std::uint8_t>{velkor::kChannelGapMark});
        out.push_back("gap");
        break;
      case OutMessage::Kind::Binary:
        out.push_back("b" + std::to_string(m->bytes.size()));
        break;
      default:
        out.push_back("text");
        break;
    }
  }
  return out;
}

TEST(Outbox, SummariesWaitUntilSomethingWasDroppedThenTheNewestFollowsWhatItCounts) {
  using V = std::vector<std::string>;
  {
    // Nothing dropped: the page's own count is right, only a first summary is written.
    Outbox box(OutboxLimits{1000, 10, kNoPreviews});
    box.push(summary(0, true));
    for (std::uint8_t i = 1; i <= 3; ++i) {
      box.push(binary(i));
      box.push(summary(i));
    }
    EXPECT_EQ(written(box), (V{"S0", "b1", "b2", "b3"}));
  }
  {
    // A frame evicted for a newer one leaves a gap mark; the summary after it is never
    // dropped and, while one waits in the queue, only the newest is kept for after it.
    Outbox box(OutboxLimits{300, 10, kNoPreviews});
    box.push(binary(200));
    box.push(summary(1));
    EXPECT_NE(box.push(binary(201)), Outbox::Push::Dropped);
    box.push(summary(2));
    box.push(binary(50));
    box.push(summary(3));
    box.push(binary(40));
    box.push(summary(4));
    // S1 went in at the gap, ahead of the frame it does not count; S4 counts everything.
    EXPECT_EQ(written(box), (V{"gap", "S1", "b201", "b50", "b40", "S4"}));
  }
  {
    // A summary kept aside goes out once frames are evicted later on, behind what it counts.
    Outbox box(OutboxLimits{500, 10, kNoPreviews});
    for (std::uint8_t i = 1; i <= 2; ++i) {
      box.push(binary(200));
      box.push(summary(i));
    }
    box.push(text(OutMessage::Kind::Answer, 300));
    EXPECT_EQ(written(box), (V{"gap", "b200", "S2", "text"}));
  }
}

// What the writer gets when it asks at `at` (from the start of the test): "P" and the tag for
// a preview, the rest as `written` names them; "none" when nothing is queued.
std::string taken(Outbox& box, std::chrono::steady_clock::time_point at) {
  auto m = box.pop(at);
  if (!m) return "none";
  if (m->kind == OutMessage::Kind::Preview) {
    EXPECT_EQ(m->bytes[0], velkor::kChannelPreviewMark);
    return "P" + std::to_string(m->bytes[1]);
  }
  if (m->kind == OutMessage::Kind::Summary) return "S" + std::to_string(m->bytes[1]);
  if (m->kind == OutMessage::Kind::Gap) return "gap";
  if (m->kind == OutMessage::Kind::Binary) return "b" + std::to_string(m->bytes.size());
  return "text";
}

TEST(Outbox, APreviewOfTheNewestSummaryGoesAheadOfWhatWaitsAtMostOncePerInterval) {
  using namespace std::chrono_literals;
  using V = std::vector<std::string>;
  const auto t0 = std::chrono::steady_clock::now();
  Outbox box(OutboxLimits{1000, 10, 200ms});
  const auto take = [&](std::chrono::milliseconds at, int n) {
    V out;
    for (int i = 0; i < n; ++i) out.push_back(taken(box, t0 + at));
    return out;
  };
  // A registration's first summary counts nothing: no preview of it.
  box.push(summary(0, true));
  EXPECT_EQ(take(0ms, 2), (V{"S0", "none"}));
  // The newest summary goes ahead of everything queued, the first summary and answers too.
  box.push(binary(100));
  box.push(summary(1));
  box.push(text(OutMessage::Kind::Answer, 10));
  box.push(binary(100));
  box.push(summary(2));
  EXPECT_EQ(take(0ms, 2), (V{"P2", "b100"}));
  // Within the interval the queue goes on in order; after it, the newest goes ahead again.
  box.push(binary(100));
  box.push(summary(3));
  EXPECT_EQ(take(100ms, 1), (V{"text"}));
  EXPECT_EQ(take(200ms, 4), (V{"P3", "b100", "b100", "none"}));
  // With nothing waiting, the page's own count is right: no preview.
  box.push(summary(4));
  EXPECT_EQ(take(1000ms, 1), (V{"none"}));
  // Previews are not held to the bounds and leave the gap marks and summaries in place.
  for (int i = 0; i < 12; ++i) {
    box.push(binary(200));
    box.push(summary(static_cast<std::uint8_t>(10 + i)));
  }
  EXPECT_EQ(take(2000ms, 1), (V{"P21"}));
  EXPECT_EQ(box.counters().queued_bytes, 1000u);
  EXPECT_EQ(take(2000ms, 9), (V{"gap", "S14", "b200", "b200", "b200", "b200", "b200", "S21", "none"}));
  // A new registration's first summary: nothing counted on it yet, and the preview of the
  // registration before is no longer of use.
  box.push(binary(100));
  box.push(summary(30));
  box.push(summary(31, true));
  EXPECT_EQ(take(3000ms, 4), (V{"b100", "S30", "S31", "none"}));
}

TEST(Outbox, MessageCountIsBoundedToo) {
  Outbox box(OutboxLimits{1u << 20, 3});
  for (int i = 0; i < 3; ++i) EXPECT_NE(box.push(binary(1)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(binary(1)), Outbox::Push::Dropped);
  EXPECT_NE(box.push(text(OutMessage::Kind::Event, 1)), Outbox::Push::Dropped);
  EXPECT_EQ(box.counters().queued_messages, 3u);
  EXPECT_EQ(box.counters().dropped_binary, 2u);
}

TEST(EmitBudget, RefillsAtItsRateUpToTheBurstAndSaysOncePerRunOfRefusals) {
  using namespace std::chrono_literals;
  using T = EmitBudget::Take;
  // 1000 bytes a second, 2000 at most, 100 for each message.
  EmitBudget budget(EmitLimits{1000, 2000, 100});
  const auto t0 = std::chrono::steady_clock::now() + 1h;  // long after it was made: full
  struct Step {
    std::chrono::milliseconds at;
    std::size_t bytes;
    T expected;
  };
  const Step steps[] = {
      {0ms, 900, T::Sent},                                         // 1000 of 2000
      {0ms, 900, T::Sent},                                         // all of it
      {0ms, 0, T::FirstRefused},                                   // even a message without bytes costs its 100
      {50ms, 0, T::Refused},                                       // 50 back: not yet
      {100ms, 0, T::Sent},                                         // 100 back
      {100ms, 10, T::FirstRefused},                                // a new run of refusals
      {10000ms, 1900, T::Sent},                                    // ten seconds refill no more than the burst
      {10000ms, 0, T::FirstRefused}, {20000ms, 1901, T::Refused},  // larger than the burst: never
  };
  for (const Step& s : steps) {
    EXPECT_EQ(budget.take(s.bytes, t0 + s.at), s.expected) << s.at.count() << " ms, " << s.bytes << " bytes";
  }
}

TEST(EmitRooms, TheConnectionsOfOneWindowShareItsRoomAndReconnectingBringsNoFreshOne) {
  using namespace std::chrono_literals;
  using T = EmitBudget::Take;
  EmitRooms rooms(EmitLimits{1000, 2000, 100});
  const auto t0 = std::chrono::steady_clock::now() + 1h;  // long after they were made: full
  EmitBudget first(rooms.of_window("main", t0));
  EmitBudget second(rooms.of_window("main", t0));
  EmitBudget widget(rooms.of_window("aiwidget-1", t0));
  EXPECT_EQ(first.take(1900, t0), T::Sent);
  // the window's other connection finds its room taken, and is told so itself
  EXPECT_EQ(second.take(0, t0), T::FirstRefused);
  EXPECT_EQ(first.take(0, t0), T::FirstRefused);
  // another window has a room of its own
  EXPECT_EQ(widget.take(1900, t0), T::Sent);

  // a window whose connections all went: a new one gets what was left, until the room is full again
  std::shared_ptr<EmitRoom> left = rooms.of_window("aiwidget-2", t0);
  EXPECT_TRUE(left->take(1900, t0));
  left.reset();
  EXPECT_FALSE(rooms.of_window("aiwidget-2", t0 + 100ms)->take(1000, t0 + 100ms));
  EXPECT_TRUE(rooms.of_window("aiwidget-2", t0 + 10s)->take(1900, t0 + 10s));
}

// ---- access checks ----

TEST(Access, SecretsAreLongFreshAndComparedExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string s = random_secret_hex();
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(secret_equals("abc", "abc"));
  EXPECT_FALSE(secret_equals("abc", "abd"));
  EXPECT_FALSE(secret_equals("abc", "abcd"));
  EXPECT_FALSE(secret_equals("", ""));
}

TEST(Access, SessionCookieIsFoundAmongOthers) {
  struct Case {
    const char* header;
    bool ok;
  } cases[] = {
      {"velkor_session=s3cr3t", true},
      {"a=1; velkor_session=s3cr3t; b=2", true},
      {"velkor_session=old; velkor_session=s3cr3t", true},  // an older launch's cookie too
      {"velkor_session=\"s3cr3t\"", true},
      {"velkor_session=s3cr3", false},
      {"velkor_session=s3cr3tX", false},
      {"xvelkor_session=s3cr3t", false},
      {"velkor_session", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_matches(c.header, kSessionCookie, "s3cr3t"), c.ok) << c.header;
}

TEST(Access, HostAndOriginMustBeOurLoopbackPage) {
  struct Case {
    const char* value;
    bool host_ok;
    bool origin_ok;
  } cases[] = {
      {"127.0.0.1:47615", true, false},
      {"localhost:47615", true, false},
      {"http://127.0.0.1:47615", false, true},
      {"http://localhost:47615", false, true},
      {"127.0.0.1", false, false},
      {"127.0.0.1:4761", false, false},
      {"127.0.0.1:476150", false, false},
      {"127.0.0.1.evil.example:47615", false, false},
      {"localhost.evil.example:47615", false, false},
      {"[::1]:47615", false, false},
      {"http://evil.example", false, false},
      {"https://127.0.0.1:47615", false, false},
      {"http://127.0.0.1:47615/", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(c.value, 47615), c.host_ok) << c.value;
    EXPECT_EQ(origin_allowed(c.value, 47615), c.origin_ok) << c.value;
  }
}

TEST(Access, TargetsAndWindowLabels) {
  EXPECT_EQ(target_path("/ipc?window=main"), "/ipc");
  EXPECT_EQ(target_path("/a#b"), "/a");
  EXPECT_EQ(query_param("/?launch=abc", "launch"), "abc");
  EXPECT_EQ(query_param("/x?a=1&launch=abc&b", "launch"), "abc");
  EXPECT_EQ(query_param("/x?a=1&b", "b"), "");
  EXPECT_EQ(query_param("/x?xlaunch=abc", "launch"), std::nullopt);
  EXPECT_EQ(query_param("/x", "launch"), std::nullopt);
  EXPECT_TRUE(window_label_valid("main"));
  EXPECT_TRUE(window_label_valid("aiwidget-1a2b3c4d"));
  EXPECT_FALSE(window_label_valid(""));
  EXPECT_FALSE(window_label_valid("a b"));
  EXPECT_FALSE(window_label_valid("a%20b"));
  EXPECT_FALSE(window_label_valid(std::string(65, 'a')));
}

// A main window on its way (its code out, or the ticket it was swapped for not yet used) is the
// one every later start gets: no second main code until its page came, it was taken back, or
// the grace passed.
TEST(WindowAdmissions, NoSecondMainCodeWhileAMainWindowIsOnItsWay) {
  using Refused = velkor::shell::WindowCode::Refused;
  constexpr auto grace = std::chrono::seconds(2);
  velkor::shell::WindowAdmissions admissions(grace);
  const auto main_code = [&] { return admissions.grant_code("main", {}); };
  const auto open = [](const std::string&) { return false; };

  const velkor::shell::WindowCode first = main_code();
  ASSERT_EQ(first.refused, Refused::No);
  EXPECT_EQ(main_code().refused, Refused::Opening) << "its code is out";
  // widget windows are not held back by it
  EXPECT_EQ(admissions.grant_code("aiwidget-1a2b3c4d", "main").refused, Refused::No);
  ASSERT_TRUE(admissions.redeem(first.code, open));
  EXPECT_EQ(main_code().refused, Refused::Opening) << "its page has not come";
  {
    const auto page = admissions.present("main");
    const velkor::shell::WindowCode again = main_code();
    EXPECT_EQ(again.refused, Refused::No) << "its page came";
    // a window that could not be started takes its code back
    admissions.withdraw(again.code);
  }
  ASSERT_EQ(main_code().refused, Refused::No) << "the code taken back holds nothing back";
  EXPECT_EQ(main_code().refused, Refused::Opening);
  // a window that never came holds nothing back past the grace
  std::this_thread::sleep_for(grace + std::chrono::milliseconds(200));
  EXPECT_EQ(main_code().refused, Refused::No);
}

// ---- command line ----

TEST(Options, CommandLineAndEnvironment) {
  struct Case {
    std::vector<const char*> args;
    const char* env;
    int port;  // -1: an error is expected
    bool no_window;
    bool demo;
    bool safe_mode = false;
  } cases[] = {
      {{}, nullptr, kDefaultPort, false, false},
      {{"--no-window", "--demo"}, nullptr, kDefaultPort, true, true},
      {{"--safe-mode", "--no-window"}, nullptr, kDefaultPort, true, false, true},
      {{"--port", "5000"}, nullptr, 5000, false, false},
      {{"--port=0"}, nullptr, 0, false, false},
      {{}, "6000", 6000, false, false},
      {{"--port", "5000"}, "6000", 5000, false, false},
      {{}, "", kDefaultPort, false, false},
      {{"--port"}, nullptr, -1, false, false},
      {{"--port", "65536"}, nullptr, -1, false, false},
      {{"--port", "12ab"}, nullptr, -1, false, false},
      {{"--port", "-1"}, nullptr, -1, false, false},
      {{}, "http", -1, false, false},
      {{"--frobnicate"}, nullptr, -1, false, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"velkor-rezu"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o = parse_options(static_cast<int>(argv.size()), argv.data(), c.env);
    const std::string label =
        (c.args.empty() ? std::string("(none)") : std::string(c.args[0])) + " env=" + (c.env ? c.env : "unset");
    if (c.port < 0) {
      EXPECT_FALSE(o.error.empty()) << label;
      continue;
    }
    EXPECT_EQ(o.error, "") << label;
    EXPECT_EQ(o.port, c.port) << label;
    EXPECT_EQ(o.no_window, c.no_window) << label;
    EXPECT_EQ(o.demo, c.demo) << label;
    EXPECT_EQ(o.safe_mode, c.safe_mode) << label;
  }
}

// ---- embedded files ----

struct FakeTable {
  std::vector<std::string> paths;
  std::vector<std::string> packed;
  std::vector<velkor::EmbeddedFile> files;
  velkor::EmbeddedFiles table{};

  explicit FakeTable(std::vector<std::pair<std::string, std::string>> entries) {
    packed.reserve(entries.size());
    paths.reserve(entries.size());
    for (auto& [path, raw] : entries) {
      paths.push_back(path);
      std::size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
      std::string out(n, '\0');
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                            reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(n);
      packed.push_back(out);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      files.push_back({paths[i], reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                       entries[i].second.size()});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    table = velkor::EmbeddedFiles{files, false};
  }
};

TEST(EmbeddedFiles, PagePathsResolveWithFallbacks) {
  FakeTable t({{"/index.html", "INDEX"},
               {"/help.html", "HELP"},
               {"/docs/index.html", "DOCS"},
               {"/assets/app-1.js", "JS"},
               {"/models/plane.glb", "GLB"}});
  struct Case {
    const char* path;
    const char* expect;  // nullptr: not found
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/help", "/help.html"},
      {"/help.html", "/help.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/some/client/route", "/index.html"},
      {"/assets/app-1.js", "/assets/app-1.js"},
      {"/assets/app-2.js", nullptr},
      {"/models/plane.glb", "/models/plane.glb"},
      {"/models/ship.glb", nullptr},
      {"/assetsx", "/index.html"},
      {"/favicon.ico", nullptr},  // no icon: not found rather than the page
  };
  auto check = [](const FakeTable& table, const Case& c) {
    const velkor::EmbeddedFile* f = velkor::resolve_page_file(table.table, c.path);
    if (!c.expect) {
      EXPECT_EQ(f, nullptr) << c.path;
    } else {
      ASSERT_NE(f, nullptr) << c.path;
      EXPECT_EQ(f->path, c.expect) << c.path;
    }
  };
  for (const auto& c : cases) check(t, c);
  // The page's own icon answers the browser's /favicon.ico; a real .ico file wins.
  FakeTable with_icon({{"/index.html", "INDEX"}, {"/favicon.svg", "<svg/>"}});
  check(with_icon, {"/favicon.ico", "/favicon.svg"});
  check(with_icon, {"/favicon.svg", "/favicon.svg"});
  FakeTable with_ico({{"/index.html", "INDEX"}, {"/favicon.svg", "<svg/>"}, {"/favicon.ico", "ICO"}});
  check(with_ico, {"/favicon.ico", "/favicon.ico"});
  // A very long path matches nothing but still gets the page.
  const std::string long_path = "/" + std::string(5000, 'a');
  EXPECT_EQ(velkor::resolve_page_file(t.table, long_path)->path, "/index.html");

  std::string out;
  ASSERT_TRUE(velkor::decompress_embedded_file(*velkor::find_embedded_file(t.table, "/help.html"), out));
  EXPECT_EQ(out, "HELP");
  velkor::EmbeddedFile damaged = *velkor::find_embedded_file(t.table, "/help.html");
  damaged.size = 1;
  EXPECT_FALSE(velkor::decompress_embedded_file(damaged, out));
}

TEST(EmbeddedFiles, ContentTypesByExtension) {
  EXPECT_EQ(velkor::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(velkor::content_type_for("/assets/a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(velkor::content_type_for("/assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(velkor::content_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(velkor::content_type_for("/m/plane.glb"), "model/gltf-binary");
  EXPECT_EQ(velkor::content_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(velkor::content_type_for("/v.1/README"), "application/octet-stream");
}

TEST(EmbeddedFiles, ScriptWorkerLoadsAndConnectsNothing) {
  for (std::string_view worker : {"/assets/scriptWorker-I691bRWP.js", "/assets/extensionWorker-Bx2.js"}) {
    EXPECT_EQ(velkor::content_security_policy_for(worker, 4000),
              "default-src 'none'; script-src 'unsafe-eval'; frame-ancestors 'self'")
        << worker;
  }
  for (std::string_view file : {"/assets/App-1.js", "/scriptWorker-x.js", "/assets/a/scriptWorker-x.js", "/favicon.svg",
                                "/assets/extensionWorkerX.js"}) {
    EXPECT_EQ(velkor::content_security_policy_for(file, 4000), "frame-ancestors 'self'") << file;
  }
}

TEST(EmbeddedFiles, PagesConnectOnlyToTheirOwnOriginAndTheAppSocket) {
  const std::string csp = velkor::content_security_policy_for("/index.html", 4123);
  EXPECT_NE(csp.find("default-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:4123 ws://localhost:4123;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' data: blob:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-ancestors 'self'"), std::string::npos) << csp;
  // Nothing opens the policy to every address.
  EXPECT_EQ(csp.find('*'), std::string::npos) << csp;
  EXPECT_EQ(csp.find("http:"), std::string::npos) << csp;
}

TEST(EmbeddedFiles, BuiltTableIsSortedAndHasThePage) {
  const auto& t = velkor::embedded_files();
  ASSERT_FALSE(t.files.empty());
  for (std::size_t i = 1; i < t.files.size(); ++i) EXPECT_LT(t.files[i - 1].path, t.files[i].path);
  for (const auto& f : t.files) {
    std::string out;
    EXPECT_TRUE(velkor::decompress_embedded_file(f, out)) << f.path;
    EXPECT_EQ(out.size(), f.raw_size) << f.path;
  }
  EXPECT_NE(velkor::find_embedded_file(t, "/index.html"), nullptr);
}

// ---- window ----

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

void make_program(const std::filesystem::path& p) {
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  ::chmod(p.c_str(), 0755);
}

TEST(Window, ChromiumAppWindowElseBrowserElseNone) {
  EnvGuard env({"PATH", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"});
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "both");
  std::filesystem::create_directories(dir / "opener");
  make_program(dir / "both" / "chromium");
  make_program(dir / "both" / "xdg-open");
  make_program(dir / "opener" / "xdg-open");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string url = "file:///run/user/1/velkor-rezu-launch-x/launch.html";

  ::setenv("DISPLAY", ":0", 1);
  ::setenv("PATH", (dir / "both").c_str(), 1);
  WindowPlan p = plan_window(url, 47615);
  EXPECT_EQ(p.kind, WindowKind::AppWindow);
  EXPECT_EQ(p.argv[0], (dir / "both" / "chromium").string());
  // no --window-size: the browser would give every later window that size
  std::vector<std::string> expected = {
      "--app=" + url, "--user-data-dir=/cfg/velkor-rezu/browser", "--no-first-run", "--no-default-browser-check",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-features=Translate",  // no translate offer
      // no UDP outside a proxy, behind the pages' own lock-down
      "--webrtc-ip-handling-policy=disable_non_proxied_udp",
      // the window talks to 127.0.0.1 alone: the rest goes to
      // the program's port, which passes nothing on, and no name
      // is looked up
      "--proxy-server=http://127.0.0.1:47615", "--proxy-bypass-list=<-loopback>;127.0.0.1",
      // software WebGL where no GPU can be had
      "--enable-unsafe-swiftshader",
      // the main page opens the desktop widget windows without a click
      "--disable-popup-blocking"};
  // As root the sandbox is off, and --test-type keeps Chromium's warning bar about that away.
  if (::geteuid() == 0) expected.insert(expected.end(), {"--no-sandbox", "--test-type"});
  EXPECT_EQ(std::vector<std::string>(p.argv.begin() + 1, p.argv.end()), expected);

  ::setenv("PATH", (dir / "opener").c_str(), 1);
  p = plan_window(url, 47615);
  EXPECT_EQ(p.kind, WindowKind::Browser);
  EXPECT_EQ(p.argv, (std::vector<std::string>{(dir / "opener" / "xdg-open").string(), url}));

  ::setenv("PATH", (dir / "nothing").c_str(), 1);
  EXPECT_EQ(plan_window(url, 47615).kind, WindowKind::None);

  // No display: no window at all, whatever is installed.
  ::unsetenv("DISPLAY");
  ::setenv("PATH", (dir / "both").c_str(), 1);
  EXPECT_EQ(plan_window(url, 47615).kind, WindowKind::None);
  std::filesystem::remove_all(dir);
}

TEST(Window, ProfileStartsWithNetworkPredictionOffAndKeepsTheBrowsersSettings) {
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-profile-" + std::to_string(::getpid()));
  const auto file = dir / "Default" / "Preferences";
  const auto read = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  };
  std::filesystem::remove_all(dir);
  struct Case {
    const char* what;
    const char* before;   // the file as the browser left it; null: none yet
    nlohmann::json kept;  // what of it must stay
  };
  const Case cases[] = {
      {"a new profile", nullptr, nlohmann::json::object()},
      {"the browser's own settings",
       R"({"browser":{"window_placement":{"top":4}},"net":{"network_prediction_options":3,"x":1}})",
       {{"browser", {{"window_placement", {{"top", 4}}}}}, {"net", {{"x", 1}}}}},
      {"a damaged file", "{\"net\":", nlohmann::json::object()},
      {"a file whose net is no object", R"({"net":7,"y":true})", {{"y", true}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    if (c.before) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << c.before;
    }
    ASSERT_TRUE(velkor::shell::seed_browser_preferences(dir.string())) << c.what;
    const nlohmann::json prefs = read();
    EXPECT_EQ(prefs["net"]["network_prediction_options"], 2) << c.what;
    nlohmann::json expected = prefs;
    expected["net"].erase("network_prediction_options");
    if (expected["net"].empty()) expected.erase("net");
    EXPECT_EQ(expected, c.kept) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
  }
  std::filesystem::remove_all(dir);
}

TEST(Window, ProfilePlacesTheMainWindowAt1440By900UnderItsOwnAddressOnly) {
  // the name the browser keeps an app window's placement under: host, "_", path
  struct Name {
    const char* url;
    const char* name;
  };
  for (const Name& n : {Name{"file:///run/user/1/velkor-rezu-launch-9-AbCdEf/launch.html",
                             "_/run/user/1/velkor-rezu-launch-9-AbCdEf/launch.html"},
                        Name{"http://127.0.0.1:47615/?launch=ab#safe", "127.0.0.1_/"},
                        Name{"http://u@localhost:5/a/b?c", "localhost_/a/b"}}) {
    EXPECT_EQ(velkor::shell::app_window_name(n.url), n.name) << n.url;
  }

  const auto dir = std::filesystem::temp_directory_path() / ("velkor-placement-" + std::to_string(::getpid()));
  const auto file = dir / "Default" / "Preferences";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(file.parent_path());
  // an earlier launch's entry and the browser's own window placement, as the browser left them
  std::ofstream(file) << R"({"browser":{"window_placement":{"top":4},)"
                         R"("app_window_placement":{"_/run/user/1/velkor-rezu-launch-8-XyZxYz/launch":)"
                         R"({"html":{"left":0,"top":0,"right":800,"bottom":600,"maximized":true}}}}})";
  const std::string url = "file:///run/user/1/velkor-rezu-launch-9-AbCdEf/launch.html";
  ASSERT_TRUE(velkor::shell::seed_browser_preferences(dir.string(), url));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json prefs = nlohmann::json::parse(text.str());
  const nlohmann::json placed = {{"_/run/user/1/velkor-rezu-launch-9-AbCdEf/launch.html",
                                  {{"left", 10}, {"top", 10}, {"right", 1450}, {"bottom", 910}, {"maximized", false}}}};
  EXPECT_EQ(prefs["browser"]["app_window_placement"], placed);
  EXPECT_EQ(prefs["browser"]["window_placement"], (nlohmann::json{{"top", 4}}));
  EXPECT_EQ(prefs["net"]["network_prediction_options"], 2);
  std::filesystem::remove_all(dir);
}

TEST(LaunchPage, PrivateForwardingFileRemovedOnceUsed) {
  EnvGuard env({"XDG_RUNTIME_DIR"});
  const auto run = std::filesystem::temp_directory_path() / ("velkor run " + std::to_string(::getpid()));
  std::filesystem::create_directories(run);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const std::string url = "http://127.0.0.1:5/?launch=0a1b";
  auto page = LaunchPage::create(url);
  auto other = LaunchPage::create(url);
  EXPECT_NE(page->file().parent_path(), other->file().parent_path());  // a fresh folder each time
  EXPECT_EQ(page->file().parent_path().parent_path(), run);

  struct stat st {};
  ASSERT_EQ(::stat(page->file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(page->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(page->file());
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(html, launch_page_html(url));
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"), std::string::npos);
  EXPECT_NE(html.find("translate=\"no\""), std::string::npos);

  // The address the browser gets is the file's, escaped, and carries no code.
  const std::string file_url = page->file_url();
  EXPECT_EQ(file_url.rfind("file://" + std::string(std::filesystem::temp_directory_path()) + "/velkor%20run%20", 0), 0u)
      << file_url;
  EXPECT_EQ(file_url.find("0a1b"), std::string::npos);

  // Pointed at another address (the default browser's): the same file, read anew, still 0600.
  const std::string plain = "http://127.0.0.1:5/?launch=2c3d";
  ASSERT_TRUE(page->rewrite(plain));
  std::ifstream again(page->file());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), launch_page_html(plain));
  ASSERT_EQ(::stat(page->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(page->file().parent_path()), {}), 1);

  const auto folder = page->file().parent_path();
  page->remove();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(page->rewrite(url));  // gone: nothing is written again
  EXPECT_FALSE(std::filesystem::exists(folder));
  page->remove();  // once is enough
  const auto other_folder = other->file().parent_path();
  other.reset();  // ending the program removes it too
  EXPECT_FALSE(std::filesystem::exists(other_folder));
  std::filesystem::remove_all(run);
}

TEST(LaunchPage, ShowsItsWindowsTitleAsText) {
  EXPECT_NE(launch_page_html("http://127.0.0.1:5/?launch=0a1b").find("<title>Velkor+</title>"), std::string::npos);
  EXPECT_NE(launch_page_html("http://127.0.0.1:5/?window-code=0a1b", "温度 <b>&\"'")
                .find("<title>温度 &lt;b&gt;&amp;&quot;&#39;</title>"),
            std::string::npos);
}

TEST(LaunchPage, FoldersOfProgramsNoLongerRunningAreClearedAtStart) {
  EnvGuard env({"XDG_RUNTIME_DIR"});
  namespace fs = std::filesystem;
  const auto run = fs::temp_directory_path() / ("velkor-stale-" + std::to_string(::getpid()));
  fs::create_directories(run);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const pid_t alive = spawn_program({"/bin/sleep", "30"});
  ASSERT_GT(alive, 0);
  auto folder = [&](pid_t pid, const char* tail, bool page) {
    const auto dir = run / ("velkor-rezu-launch-" + std::to_string(pid) + "-" + tail);
    fs::create_directories(dir);
    if (page) std::ofstream(dir / "launch.html") << "old";
    return dir;
  };
  const auto stale = folder(gone, "a1B2c3", true);
  const auto emptied = folder(gone, "d4E5f6", false);
  const auto running = folder(alive, "g7H8i9", true);
  const auto crowded = folder(gone, "j1K2l3", true);
  std::ofstream(crowded / "notes") << "not ours to remove";
  const auto unnamed = run / "velkor-rezu-launch-XyZ123";  // no pid in the name: left alone
  fs::create_directories(unnamed);
  // a link named like ours is not followed: what it points at stays
  const auto elsewhere = run / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "launch.html") << "keep";
  const auto link = run / ("velkor-rezu-launch-" + std::to_string(gone) + "-m4N5o6");
  fs::create_directory_symlink(elsewhere, link);
  auto mine = LaunchPage::create("http://127.0.0.1:5/?launch=0a1b");

  EXPECT_GE(remove_stale_launch_pages(), 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(emptied));
  EXPECT_TRUE(fs::exists(running / "launch.html"));
  EXPECT_TRUE(fs::exists(crowded / "notes"));
  EXPECT_TRUE(fs::exists(unnamed));
  EXPECT_TRUE(fs::exists(elsewhere / "launch.html"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(mine->file()));
  EXPECT_EQ(
      mine->file().parent_path().filename().string().rfind("velkor-rezu-launch-" + std::to_string(::getpid()) + "-", 0),
      0u);

  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  mine.reset();
  fs::remove_all(run);
}

TEST(Window, SpawnedProgramGetsItsArgumentsUntouched) {
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "record";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n";
  ::chmod(script.c_str(), 0755);
  const std::string tricky = "a b;$(touch " + (dir / "pwned").string() + ")";
  const pid_t pid = spawn_program({script.string(), tricky, "--x"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::ifstream in(dir / "args");
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, tricky);
  EXPECT_EQ(l2, "--x");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  // Nothing of ours beyond the standard streams is inherited.
  const int ours = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  const pid_t p2 = spawn_program({"/bin/sleep", "30"});
  ASSERT_GT(p2, 0);
  // Before it runs the program the child is still our copy, and while the program starts its
  // loader holds the libraries open for a moment: a descriptor of ours would stay for good.
  const auto fds_of_child = [&] {
    std::set<std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(p2) + "/fd"))
      fds.insert(e.path().filename().string());
    return fds;
  };
  const std::set<std::string> standard{"0", "1", "2"};
  auto open_fds = fds_of_child();
  for (int i = 0; i < 2000 && open_fds != standard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    open_fds = fds_of_child();
  }
  ::kill(p2, SIGKILL);
  ::waitpid(p2, &status, 0);
  ::close(ours);
  EXPECT_EQ(open_fds, standard);

  EXPECT_EQ(spawn_program({(dir / "missing").string()}), -1);
  std::filesystem::remove_all(dir);
}

}  // namespace
