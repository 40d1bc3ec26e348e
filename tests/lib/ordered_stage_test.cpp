#include "lib/ordered_stage.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using velkor::OrderedStage;

namespace {

std::vector<int> count_up(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace

// Far more items than the queue holds, so the feeder is held back again and again: every item
// is handled once, in hand-over order, on the stage's own thread.
TEST(OrderedStage, HandlesItemsInHandOverOrderOnItsOwnThread) {
  std::vector<int> seen;
  std::thread::id worker;
  OrderedStage<int> stage("test-stage", 4, [&](int& item) {
    worker = std::this_thread::get_id();
    seen.push_back(item);
  });
  for (int i = 0; i < 5000; ++i) stage.push(i);
  stage.drain();
  EXPECT_EQ(seen, count_up(5000));
  EXPECT_NE(worker, std::this_thread::get_id());
}

// Ending the stage while its worker is busy and items still wait: the queued items are
// handled, in order, before the worker ends.
TEST(OrderedStage, EndingHandlesWhatIsQueuedFirst) {
  std::vector<int> seen;
  std::latch busy(1), go_on(1);
  std::thread release;
  {
    OrderedStage<int> stage("test-stage", 8, [&](int& item) {
      if (item == 0) {
        busy.count_down();
        go_on.wait();
      }
      seen.push_back(item);
    });
    for (int i = 0; i < 6; ++i) stage.push(i);
    busy.wait();
    release = std::thread([&] { go_on.count_down(); });
  }  // the destructor asks the worker to stop and waits for it
  release.join();
  EXPECT_EQ(seen, count_up(6));
}

// drain on an idle stage returns at once; after it, nothing handed over before is pending.
TEST(OrderedStage, DrainWaitsForTheItemBeingHandled) {
  std::atomic<int> done{0};
  std::latch busy(1), go_on(1);
  OrderedStage<int> stage("test-stage", 2, [&](int&) {
    busy.count_down();
    go_on.wait();
    done.fetch_add(1);
  });
  stage.drain();
  stage.push(1);
  busy.wait();  // taken off the queue, still being handled
  std::thread release([&] { go_on.count_down(); });
  stage.drain();
  EXPECT_EQ(done.load(), 1);
  release.join();
}
