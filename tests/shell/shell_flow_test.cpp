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
    EXPECT_EQ(tally.fits(*pages[0], c.bytes).fits, c.fits) << c.what;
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
  EXPECT_FALSE(tally.fits(*first, 51).fits);
  auto copy = text;
  text.reset();
  EXPECT_EQ(tally.held(), 70u) << "a copy is still being written";
  copy.reset();
  EXPECT_EQ(tally.held(), 0u);
  EXPECT_EQ(second->load(), 0u);

  // A page that went away holding an answer counts until the answer is gone.
  auto held = tally.hold(std::string(90, 'x'), second);
  second.reset();
  EXPECT_FALSE(tally.fits(*first, 51).fits);
  auto third = tally.page("c");  // three windows now: 33 each
  EXPECT_FALSE(tally.fits(*first, 34).fits);
  EXPECT_TRUE(tally.fits(*first, 33).fits);
  // More pages of a window that is there already make no more windows.
  std::vector<std::shared_ptr<AnswerBytes>> more;
  for (int i = 0; i < 50; ++i) more.push_back(tally.page("c"));
  EXPECT_TRUE(tally.fits(*first, 33).fits);
  held.reset();
  EXPECT_TRUE(tally.fits(*first, 1000).fits) << "nobody else holds any";
}

TEST(AnswerTally, WindowsAPageOpensTakeTheirPartsFromItsOwnAndARefusalNamesWhoHolds) {
  // A room of 120 bytes. "main" opened "aiwidget-e", which opened ten windows of its own.
  AnswerTally tally(10, 120);
  auto main_page = tally.page("main");
  auto e = tally.page("aiwidget-e", {"main"});
  std::vector<std::shared_ptr<AnswerBytes>> minted;
  for (int i = 0; i < 10; ++i) minted.push_back(tally.page("aiwidget-m" + std::to_string(i), {"aiwidget-e", "main"}));
  auto held = tally.hold(std::string(200, 'x'), e);
  // The main window keeps half of the room (itself and the one window it opened).
  EXPECT_TRUE(tally.fits(*main_page, 60).fits);
  const AnswerTally::Fit beyond = tally.fits(*main_page, 61);
  EXPECT_FALSE(beyond.fits);
  EXPECT_EQ(beyond.held_by, "aiwidget-e");
  // Its half is split among the opener and the eleven it opened: 60 / 11 = 5 each.
  EXPECT_TRUE(tally.fits(*minted[0], 5).fits);
  EXPECT_FALSE(tally.fits(*minted[0], 6).fits);
  // A window whose opener's pages are gone still takes its part from that opener's.
  e.reset();
  minted.resize(1);
  EXPECT_TRUE(tally.fits(*minted[0], 30).fits) << "the opener and one window: 60 / 2";
  EXPECT_FALSE(tally.fits(*main_page, 61).fits);
  // A refusal for what the asking page's own window holds names no other.
  auto sibling = tally.page("main");
  auto own = tally.hold(std::string(300, 'y'), sibling);
  EXPECT_EQ(tally.fits(*main_page, 61).held_by, "");
}

// Calls let in by the gate, by name, in the order they went in; each keeps its pass until the
// test lets it go.
struct GateRun {
  HeavyCallGate gate{1000, 100};
  std::vector<std::string> went_in;
  std::map<std::string, HeavyCallGate::Pass> passes;

  void enter(const std::string& name, std::size_t bytes, const std::string& window = "main") {
    gate.enter(window, bytes, [this, name](HeavyCallGate::Pass pass) {
      went_in.push_back(name);
      passes[name] = std::move(pass);
    });
  }
  // The pass goes once it is out of the map: letting it go lets the next call in, which adds
  // its own.
  void leave(const std::string& name) {
    const auto it = passes.find(name);
    if (it == passes.end()) return;
    HeavyCallGate::Pass pass = std::move(it->second);
    passes.erase(it);
  }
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

TEST(HeavyCallGate, WindowsTakeTurnsWhateverOneOfThemQueued) {
  GateRun run;
  for (const char* name : {"a1", "a2", "a3", "a4"}) run.enter(name, 5000, "aiwidget-a");
  run.enter("b1", 5000, "aiwidget-b");
  run.enter("c1", 5000, "main");
  run.enter("b2", 5000, "aiwidget-b");
  // Each window's next call after one call of every other waiting window.
  for (const char* name : {"a1", "b1", "c1", "a2", "b2"}) {
    ASSERT_EQ(run.went_in.back(), name);
    run.leave(name);
  }
  // A window that comes while one is in goes before that one's next call.
  ASSERT_EQ(run.went_in.back(), "a3");
  run.enter("c2", 5000, "main");
  run.leave("a3");
  EXPECT_EQ(run.went_in.back(), "c2");
  run.leave("c2");
  EXPECT_EQ(run.went_in.back(), "a4");

  // Small calls too: a window's second waits for another window's first.
  run.leave("a4");
  run.enter("s-a1", 60, "aiwidget-a");
  run.enter("s-a2", 60, "aiwidget-a");
  run.enter("s-b1", 60, "aiwidget-b");
  run.leave("s-a1");
  EXPECT_EQ(run.went_in.back(), "s-b1");
  run.leave("s-b1");
  EXPECT_EQ(run.went_in.back(), "s-a2");
}

TEST(HeavyCallGate, APassOutlivingTheGateStillLetsTheNextGo) {
  HeavyCallGate::Pass pass;
  bool second = false;
  {
    HeavyCallGate gate(10, 10);
    gate.enter("main", 50, [&](HeavyCallGate::Pass p) { pass = std::move(p); });
    gate.enter("main", 50, [&](HeavyCallGate::Pass) { second = true; });
    EXPECT_FALSE(second);
  }
  pass.reset();
  EXPECT_TRUE(second);
}

}  // namespace
