// How the shell weighs pages against each other: the program's room for answers not written
// out yet, and the gate through which calls with heavy arguments are read.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/answer_tally.hpp"
#include "shell/heavy_calls.hpp"

namespace {

using velkor::shell::AnswerBytes;
using velkor::shell::AnswerTally;
using velkor::shell::HeavyCallGate;

TEST(AnswerTally, EachAnswerIsWeighedBySizeAndNoWindowTakesAnothersShare) {
  struct Case {
    const char* what;
    std::vector<std::string> windows;  // of the connected pages, the asking one first
    std::size_t own;                   // unwritten answers of the asking page
    std::size_t others;                // of the second page
    std::size_t bytes;                 // the answer to be made
    bool fits;
  };
  const std::vector<std::string> two{"a", "b"}, four{"a", "b", "c", "d"};
  // Many connections of one window, and the asking page in another.
  std::vector<std::string> crowd{"a"};
  crowd.insert(crowd.end(), 1000, "b");
  // A room of 100 bytes.
  const Case cases[] = {
      {"nobody else holds any: any size", two, 30, 0, 1000, true},
      {"what is left of the room", two, 0, 60, 40, true},
      {"beyond what is left, within an even share", two, 0, 60, 45, true},
      {"beyond both", two, 0, 60, 51, false},
      {"a small answer while another page holds more than the room", four, 0, 300, 16, true},
      {"its share, whatever another page holds", four, 0, 300, 25, true},
      {"more than its share while another page holds more than the room", four, 0, 300, 26, false},
      {"its own answers do not count against its share", two, 40, 50, 50, true},
      {"a window's many connections take one share", crowd, 0, 300, 50, true},
      {"beyond the share the crowd leaves", crowd, 0, 300, 51, false},
      {"another page of its own window holds the whole room", {"a", "a", "b"}, 0, 300, 16, false},
      {"what pages of its window hold counts against the window's share", {"a", "a", "b"}, 55, 40, 11, false},
      {"within the window's share less what its pages hold", {"a", "a", "b"}, 55, 40, 10, true},
  };
  for (const Case& c : cases) {
    AnswerTally tally(10, 100);
    std::vector<std::shared_ptr<AnswerBytes>> pages;
    for (const std::string& window : c.windows) pages.push_back(tally.page(window));
    std::vector<std::shared_ptr<const std::string>> held;
    if (c.own) held.push_back(tally.hold(std::string(c.own, 'a'), pages[0]));
    if (c.others) held.push_back(tally.hold(std::string(c.others, 'b'), pages[1]));
    EXPECT_EQ(tally.fits(*pages[0], c.bytes), c.fits) << c.what;
  }
}

TEST(AnswerTally, AnswersCountUntilTheirLastCopyIsGoneAndWindowsWhileTheirPagesAndAnswersAre) {
  AnswerTally tally(10, 100);
  auto first = tally.page("a");
  auto second = tally.page("b");
  auto text = tally.hold(std::string(70, 'x'), second);
  EXPECT_EQ(tally.held(), 70u);
  EXPECT_EQ(second->load(), 70u);
  // Two windows: 50 each.
  EXPECT_FALSE(tally.fits(*first, 51));
  auto copy = text;
  text.reset();
  EXPECT_EQ(tally.held(), 70u) << "a copy is still being written";
  copy.reset();
  EXPECT_EQ(tally.held(), 0u);
  EXPECT_EQ(second->load(), 0u);

  // A page that went away holding an answer counts until the answer is gone.
  auto held = tally.hold(std::string(90, 'x'), second);
  second.reset();
  EXPECT_FALSE(tally.fits(*first, 51));
  auto third = tally.page("c");  // three windows now: 33 each
  EXPECT_FALSE(tally.fits(*first, 34));
  EXPECT_TRUE(tally.fits(*first, 33));
  // More pages of a window that is there already make no more windows.
  std::vector<std::shared_ptr<AnswerBytes>> more;
  for (int i = 0; i < 50; ++i) more.push_back(tally.page("c"));
  EXPECT_TRUE(tally.fits(*first, 33));
  held.reset();
  EXPECT_TRUE(tally.fits(*first, 1000)) << "nobody else holds any";
}

// Calls let in by the gate, by name, in the order they went in; each keeps its pass until the
// test lets it go.
struct GateRun {
  HeavyCallGate gate{1000, 100};
  std::vector<std::string> went_in;
  std::map<std::string, HeavyCallGate::Pass> passes;

  void enter(const std::string& name, std::size_t bytes) {
    gate.enter(bytes, [this, name](HeavyCallGate::Pass pass) {
      went_in.push_back(name);
      passes[name] = std::move(pass);
    });
  }
  void leave(const std::string& name) { passes.erase(name); }
};

TEST(HeavyCallGate, LargeCallsGoOneAtATimeAndSmallOnesWhileTheirTextsFitTheRoom) {
  GateRun run;
  run.enter("large 1", 5000);
  run.enter("large 2", 1000);
  run.enter("small 1", 60);
  run.enter("small 2", 40);
  run.enter("small 3", 10);
  EXPECT_EQ(run.went_in, (std::vector<std::string>{"large 1", "small 1", "small 2"}))
      << "small calls need not wait for a large one";
  run.enter("small 4", 1);
  EXPECT_EQ(run.went_in.size(), 3u) << "a later small call does not overtake a waiting one";

  run.leave("small 2");
  EXPECT_EQ(run.went_in, (std::vector<std::string>{"large 1", "small 1", "small 2", "small 3", "small 4"}));
  run.leave("large 1");
  EXPECT_EQ(run.went_in.back(), "large 2");

  // A small call beyond the room goes in alone once nothing small is in.
  run.enter("small 5", 500);
  EXPECT_EQ(run.went_in.back(), "large 2");
  for (const char* name : {"small 1", "small 3"}) run.leave(name);
  EXPECT_EQ(run.went_in.back(), "large 2");
  run.leave("small 4");
  EXPECT_EQ(run.went_in.back(), "small 5");
}

TEST(HeavyCallGate, APassOutlivingTheGateStillLetsTheNextGo) {
  HeavyCallGate::Pass pass;
  bool second = false;
  {
    HeavyCallGate gate(10, 10);
    gate.enter(50, [&](HeavyCallGate::Pass p) { pass = std::move(p); });
    gate.enter(50, [&](HeavyCallGate::Pass) { second = true; });
    EXPECT_FALSE(second);
  }
  pass.reset();
  EXPECT_TRUE(second);
}

}  // namespace
