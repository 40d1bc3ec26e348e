// The task pool: bounded threads and queue, each job run once or refused, never lost.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/wait_until.hpp"
#include "lib/task_pool.hpp"

using velkor::TaskPool;
using velkor::TaskPoolLimits;
using namespace std::chrono_literals;

namespace {

using velkor::testing::wait_until;

TEST(TaskPool, RunsWhatFitsAndRefusesTheRestAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  int accepted = 0;
  {
    TaskPool pool(TaskPoolLimits{4, 8, 1u << 20, 10s});
    for (int i = 0; i < 20; ++i) {
      accepted += pool.submit(std::nullopt, [&ran, released] {
        released.wait();
        ++ran;
      });
    }
    EXPECT_EQ(accepted, 12);  // four running, eight waiting
    EXPECT_TRUE(wait_until([&] { return pool.stats().busy == 4; }));
    EXPECT_EQ(pool.stats().threads, 4u);
    EXPECT_EQ(pool.stats().queued, 8u);
    release.set_value();
  }  // the pool finishes what it took before it goes
  EXPECT_EQ(ran.load(), accepted);
}

// What a thread does as it ends (thread-local destructors; libraries free their per-thread
// state there) must be over once the pool is gone: the process may be exiting by then.
TEST(TaskPool, WorkersHaveEndedWhenThePoolIsGone) {
  static std::atomic<int> ended{0};
  struct SlowToEnd {
    ~SlowToEnd() {
      std::this_thread::sleep_for(50ms);  // a thread's own clean-up that takes a while
      ++ended;
    }
  };
  ended = 0;
  {
    TaskPool pool(TaskPoolLimits{4, 8, 1u << 20, 10s});
    ASSERT_TRUE(pool.submit(std::nullopt, [] {
      thread_local SlowToEnd mark;
      (void)mark;
    }));
  }
  EXPECT_EQ(ended.load(), 1);
}

TEST(TaskPool, JobIsRefusedWhenNoThreadCanStart) {
  // A stack larger than the address space: thread creation fails as it does at the limit.
  TaskPool pool(TaskPoolLimits{4, 8, std::size_t{1} << 47, 10s});
  bool ran = false;
  EXPECT_FALSE(pool.submit(std::nullopt, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.stats().threads, 0u);
  EXPECT_EQ(pool.stats().queued, 0u);
}

TEST(TaskPool, IdleWorkersEndAndNewOnesStartForLaterWork) {
  TaskPool pool(TaskPoolLimits{4, 8, 1u << 20, 50ms});
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.submit(std::string("named"), [&] { ++ran; }));
  EXPECT_TRUE(wait_until([&] { return ran == 1 && pool.stats().threads == 0; }));
  ASSERT_TRUE(pool.submit(std::nullopt, [&] { ++ran; }));
  EXPECT_TRUE(wait_until([&] { return ran == 2; }));
}

TEST(TaskPool, AFailingJobDoesNotTakeItsWorkerDown) {
  TaskPool pool(TaskPoolLimits{1, 8, 1u << 20, 10s});
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.submit(std::nullopt, [] { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(pool.submit(std::nullopt, [&] { ++ran; }));
  EXPECT_TRUE(wait_until([&] { return ran == 1; }));
}

}  // namespace
