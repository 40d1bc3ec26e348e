/*
 * Checks two bounded stores that discard their oldest content. RingStore keeps the newest
 * kCapacity bytes, addressed by their offset in the whole stream, with a time mark for each pushed
 * chunk; SpanQueue keeps frame spans and shortens repeated template ids to small handles. Test
 * bytes are computed from their offsets, so a read can be verified without a copy of what was
 * pushed. Pushes therefore have to pass the running offset along.
 */
#include "ring/ring_store.hpp"

#include <numeric>

#include <gtest/gtest.h>

#include "pipeline/span_queue.hpp"

using velkor::RingStore;
using velkor::SpanQueue;

namespace {

constexpr std::size_t C = RingStore::kCapacity;

// Uses the same formula as byte_at; for example offset 2 gives 262 % 251 = 11. As 251 is prime and
// does not divide the capacity, bytes exactly one capacity apart differ, so a stale byte left from
// the previous lap is noticed.
std::vector<std::uint8_t> counting(std::size_t n, std::uint64_t first_offset) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((first_offset + i) * 131 % 251);
  return v;
}

// Every byte of the stream is f(offset), so any read can be checked against its offsets.
std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 131 % 251); }

// Stops at the first mismatch, since one shift in a full store would otherwise report millions of
// failures.
void expect_stream_bytes(std::uint64_t start, const std::vector<std::uint8_t>& got) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != byte_at(start + i)) {
      ADD_FAILURE() << "byte " << i << " of a read from " << start;
      return;
    }
  }
}

TEST(RingStore, StartsZeroedAndEmpty) {
  RingStore r;
  EXPECT_EQ(r.capacity(), 33554432u);
  EXPECT_EQ(r.total(), 0u);
  EXPECT_EQ(r.filled(), 0u);
  // Filled beforehand to show that a read yielding nothing still empties the caller's vector.
  std::vector<std::uint8_t> out{1, 2};
  EXPECT_EQ(r.read(0, UINT64_MAX, out), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(RingStore, EmptyPushChangesNothing) {
  RingStore r;
  r.push(counting(10, 0), 5);
  // Neither a mark nor the time 9 may be recorded, as no byte would belong to it.
  r.push({}, 9);
  EXPECT_EQ(r.total(), 10u);
  EXPECT_EQ(r.filled(), 10u);
  EXPECT_EQ(r.write_pos(), 10u);
  EXPECT_EQ(r.marks().size(), 1u);
}

struct PushCase {
  const char* name;
  std::vector<std::size_t> chunks;  // lengths, pushed in order
  // In each case write_pos is total modulo C and oldest is total minus filled. Pushing C - 3 and
  // then C + 7 gives total 2C + 4, so write_pos is 4 and oldest is C + 4.
  std::uint64_t total, filled, write_pos, oldest;
  // One mark per chunk, even where the chunk's bytes have all been overwritten, as in the last
  // case.
  std::size_t marks;
};

TEST(RingStore, PushBookkeeping) {
  const PushCase cases[] = {
      {"exactly the capacity", {C}, C, C, 0, 0, 1},
      {"ten past the capacity", {C, 10}, C + 10, C, 10, 10, 2},
      {"one chunk 5 longer than the store", {C + 5}, C + 5, C, 5, 5, 1},
      {"two chunks wrapping twice", {C - 3, C + 7}, 2 * C + 4, C, 4, C + 4, 2},
  };
  for (const auto& c : cases) {
    RingStore r;
    std::uint64_t off = 0;
    for (std::size_t n : c.chunks) {
      r.push(counting(n, off), off + 1);
      off += n;
    }
    EXPECT_EQ(r.total(), c.total) << c.name;
    EXPECT_EQ(r.filled(), c.filled) << c.name;
    EXPECT_EQ(r.write_pos(), c.write_pos) << c.name;
    EXPECT_EQ(r.oldest(), c.oldest) << c.name;
    EXPECT_EQ(r.marks().size(), c.marks) << c.name;
    std::vector<std::uint8_t> all;
    // A read returns the offset it really began at, so asking from 0 reveals the oldest byte still
    // held.
    EXPECT_EQ(r.read(0, UINT64_MAX, all), c.oldest) << c.name;
    EXPECT_EQ(all.size(), c.filled) << c.name;
    expect_stream_bytes(c.oldest, all);
  }
}

TEST(RingStore, ClampedReads) {
  RingStore r;
  r.push(counting(C, 0), 1);
  r.push(counting(10, C), 2);  // oldest kept offset is now 10; the buffer wraps at offset C
  struct ReadCase {
    const char* name;
    // The start is moved into the range from oldest to total: 0 rises to 10 and C + 100 falls to C
    // + 10. The length counts from the moved start, so asking for 0 to 20 gives 10 bytes.
    std::uint64_t start, end, want_start;
    std::size_t want_len;
  } cases[] = {
      {"below the oldest offset", 0, 20, 10, 10},
      {"across the end of the buffer", C - 4, C + 6, C - 4, 10},
      {"start beyond total", C + 100, C + 200, C + 10, 0},
      {"end before start", 50, 40, 50, 0},
      {"end equal to start", 60, 60, 60, 0},
      {"end beyond total", C + 5, UINT64_MAX, C + 5, 5},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(r.read(c.start, c.end, out), c.want_start) << c.name;
    EXPECT_EQ(out.size(), c.want_len) << c.name;
    expect_stream_bytes(c.want_start, out);
  }
}

TEST(RingStore, MarksKeepTheNewest8192) {
  RingStore r;
  // Chunk i ends at offset i + 1 and has time 1000 + i. The bytes all fit, so just the marks reach
  // their limit, and the first one goes.
  for (std::uint64_t i = 0; i < 8193; ++i) r.push(std::vector<std::uint8_t>{1}, 1000 + i);
  ASSERT_EQ(r.marks().size(), 8192u);
  EXPECT_EQ(r.marks().front().end_offset, 2u);  // the first chunk's mark is gone
  EXPECT_EQ(r.marks().front().ts_ms, 1001u);
  // A byte older than every mark gets the oldest mark's time.
  EXPECT_EQ(r.ts_at(0), 1001u);
  EXPECT_EQ(r.ts_at(8192), 1000u + 8192);
}

TEST(RingStore, TimesOfOffsets) {
  RingStore r;
  r.push(counting(4, 0), 100);
  r.push(counting(6, 4), 200);
  EXPECT_EQ(r.ts_at(0), 100u);
  EXPECT_EQ(r.ts_at(3), 100u);
  // A mark's end offset is exclusive: the first chunk ends at 4, so offset 4 already belongs to
  // the second.
  EXPECT_EQ(r.ts_at(4), 200u);
  EXPECT_EQ(r.ts_at(9), 200u);
  // Offset 10 has not been received yet, and 0 stands for no time.
  EXPECT_EQ(r.ts_at(10), 0u);
}

TEST(RingStore, ClearRestartsOffsets) {
  RingStore r;
  r.push(counting(100, 0), 1);
  r.clear();
  EXPECT_EQ(r.total(), 0u);
  EXPECT_EQ(r.filled(), 0u);
  EXPECT_EQ(r.write_pos(), 0u);
  EXPECT_TRUE(r.marks().empty());
  r.push(counting(3, 0), 2);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(r.read(0, 100, out), 0u);
  EXPECT_EQ(out.size(), 3u);
}

TEST(SpanQueue, TheNextSpanPastTheLimitDropsTheOldest) {
  SpanQueue q;
  for (std::uint64_t i = 0; i < 200001; ++i) q.push(i % 2 ? "b" : "a", i, 1, true);
  ASSERT_EQ(q.size(), 200000u);
  EXPECT_EQ(q.spans().front().start, 1u);
  EXPECT_EQ(q.spans().back().start, 200000u);
  // Span 0 with id "a" was dropped, so the front is span 1, whose odd number gave it "b".
  EXPECT_EQ(q.tpl_id(q.spans().front().tpl), "b");
  EXPECT_EQ(q.interned_count(), 2u);
}

TEST(SpanQueue, EvictionStopsAtTheFirstSpanStillHeld) {
  SpanQueue q;
  q.push("a", 0, 10, true);   // ends at 10: gone once oldest >= 10
  q.push("a", 5, 100, true);  // still has bytes at 100
  q.push("b", 12, 3, false);  // left the ring, but behind a span that has not
  q.evict_before(20);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.spans().front().start, 5u);
  // The remaining ends are 5 + 100 = 105 and 12 + 3 = 15, both below 200. With the front span
  // gone, the one behind it can leave too.
  q.evict_before(200);
  EXPECT_EQ(q.size(), 0u);
}

TEST(SpanQueue, ManyTemplateIdsStayBounded) {
  SpanQueue q(100);
  for (int i = 0; i < 20000; ++i) q.push("tpl-" + std::to_string(i), static_cast<std::uint64_t>(i), 1, true);
  // At most 100 ids are in use at a time, but the table may hold unused ones up to this bound
  // before they are cleared out.
  EXPECT_LE(q.interned_count(), 8192u);
  // Ids of the queued spans still resolve after the table was rebuilt.
  std::uint64_t i = 19900;
  for (const auto& s : q.spans()) EXPECT_EQ(q.tpl_id(s.tpl), "tpl-" + std::to_string(i++));
}

}  // namespace
