#include "pipeline/held_send.hpp"

#include "lib/events.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/recording_app.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// The order of a link's sends and closes, step by step, and whether the sends are cut after each.
TEST(LinkCut, ACloseCutsOnlyASendThatWaitsAndTheSendsBeforeItsTurn) {
  struct Step {
    const char* what;
    enum { Hold, Unhold, Arrive, Ran } op;
    bool cutting;  // after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a close beside no waiting send cuts nothing",
       {{"close arrives", Step::Arrive, false},
        {"close ran", Step::Ran, false},
        {"a later send waits", Step::Hold, false}}},
      {"a close while a send waits cuts it and what starts before the close ran",
       {{"a send waits", Step::Hold, false},
        {"close arrives", Step::Arrive, true},
        {"the send ends", Step::Unhold, true},
        {"close ran", Step::Ran, false},
        {"a later send waits", Step::Hold, false}}},
      {"a send that starts waiting with a close on its way is cut then",
       {{"close arrives", Step::Arrive, false}, {"a send waits", Step::Hold, true}, {"close ran", Step::Ran, false}}},
      {"of two closes the cut lasts until the one that cut has run",
       {{"a send waits", Step::Hold, false},
        {"first close arrives", Step::Arrive, true},
        {"second close arrives", Step::Arrive, true},
        {"first close ran", Step::Ran, true},
        {"second close ran", Step::Ran, false}}},
  };
  for (const Case& c : cases) {
    LinkCut cut;
    ASSERT_GE(cut.fd(), 0);
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Step::Hold:
          cut.hold(true);
          break;
        case Step::Unhold:
          cut.hold(false);
          break;
        case Step::Arrive:
          cut.close_arrived();
          break;
        case Step::Ran:
          cut.close_ran();
          break;
      }
      EXPECT_EQ(cut.cutting(), s.cutting) << c.name << ": " << s.what;
      EXPECT_EQ(readable(cut.fd()), s.cutting) << c.name << ": " << s.what;
    }
  }
}

TEST(WriteWatch, AWaitEndsAtTheCut) {
  LinkCut cut;
  cut.hold(true);
  WriteWatch watch{&cut, nullptr};
  EXPECT_EQ(watch.wait(-1, 0, 1ms), WriteWatch::Wait::Idle);
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    cut.close_arrived();
  });
  const auto start = std::chrono::steady_clock::now();
  // A slice at most: the caller waits slice after slice; the cut ends the one it falls in.
  WriteWatch::Wait w = WriteWatch::Wait::Idle;
  while (w == WriteWatch::Wait::Idle) w = watch.wait(-1, 0, 10s);
  closer.join();
  EXPECT_EQ(w, WriteWatch::Wait::Cut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, WriteWatch::kSlice + 50ms);
}

// The pages hear of a send only once it has waited a while, then every quarter second, and 0
// when it is over; a send that never waited long says nothing.
TEST(HeldSend, TellsThePagesOfALongWaitOnly) {
  auto app = std::make_shared<testing::RecordingApp>();
  LinkCut cut;
  {
    HeldSend quick(cut, app, 10);
    quick.waiting(10);
  }
  EXPECT_TRUE(app->events(events::kSerialSending).empty());
  {
    HeldSend held(cut, app, 1000);
    for (int i = 0; i < 12; ++i) {
      held.waiting(1000 - static_cast<std::size_t>(i));
      EXPECT_FALSE(cut.cutting());
      std::this_thread::sleep_for(50ms);
    }
  }
  const auto shown = app->events(events::kSerialSending);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_LT(shown.size(), 12u);  // not at every wait
  EXPECT_EQ(shown.front().payload.value("total", 0), 1000);
  EXPECT_GT(shown.front().payload.value("left", 0), 0);
  EXPECT_EQ(shown.back().payload, (Json{{"left", 0}, {"total", 1000}}));
}

// A close behind a send that waits only briefly (a short send at its line's pace) lets it end;
// one that is still waiting past kHeldAfter is cut.
TEST(HeldSend, IsHeldOnlyOnceItHasWaitedAWhile) {
  LinkCut cut;
  cut.close_arrived();
  {
    HeldSend brief(cut, nullptr, 10);
    brief.waiting(10);
    EXPECT_FALSE(cut.cutting());
  }
  HeldSend stalled(cut, nullptr, 10);
  stalled.waiting(10);
  std::this_thread::sleep_for(HeldSend::kHeldAfter);
  stalled.waiting(10);
  EXPECT_TRUE(cut.cutting());
  cut.close_ran();
  EXPECT_FALSE(cut.cutting());
}

TEST(SendCutText, SaysHowMuchLeft) {
  EXPECT_EQ(send_cut_text("串口", 12, 300), "发送中止：串口已关闭，仅发出 12 / 300 字节");
}

}  // namespace
}  // namespace velkor
