#include "lib/message_buffer.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velkor;

namespace {

TEST(MessageBuffer, WrittenBytesStayThroughGrowthAndMoves) {
  MessageBuffer m;
  m.reserve(3);
  m.append("abc", 3);
  m.reserve(1000);
  std::memcpy(m.extend(2), "de", 2);
  MessageBuffer moved = std::move(m);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(moved, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(MessageBuffer({1, 2}), MessageBuffer(std::vector<std::uint8_t>{1, 2}));
}

// A dropped message's storage is taken again for the next message that fits in it without
// much room to spare, from whichever thread it was dropped; storage too large to keep is let go.
TEST(BufferPool, StorageComesBackWhenTheMessageIsDropped) {
  auto pool = BufferPool::create();
  const std::uint8_t* first = nullptr;
  {
    MessageBuffer m = pool->take(1000);
    first = m.data();
    std::thread([m = std::move(m)]() mutable { m = MessageBuffer(); }).join();
  }
  EXPECT_EQ(pool->idle_count(), 1u);
  // A small message in that storage would hold all of it while it waits for a slow page.
  MessageBuffer small = pool->take(10);
  EXPECT_NE(small.data(), first);
  EXPECT_EQ(pool->idle_count(), 1u);
  MessageBuffer fitting = pool->take(900);
  EXPECT_EQ(fitting.data(), first);
  EXPECT_TRUE(fitting.empty());
  EXPECT_EQ(pool->idle_count(), 0u);
  MessageBuffer larger = pool->take(100000);  // nothing idle fits: fresh storage
  EXPECT_GE(larger.capacity(), 100000u);

  { MessageBuffer huge = pool->take(BufferPool::kMaxKept + 1); }
  EXPECT_EQ(pool->idle_count(), 0u);
  for (int i = 0; i < 40; ++i) {
    MessageBuffer m = pool->take(64);
  }
  std::vector<MessageBuffer> held;
  for (std::size_t i = 0; i < 2 * BufferPool::kMaxIdle; ++i) held.push_back(pool->take(64));
  held.clear();
  EXPECT_EQ(pool->idle_count(), BufferPool::kMaxIdle);
}

}  // namespace
