/*
 * Checks fetching windows of captured bytes, searching them and clearing the store. The helpers
 * fill a store's byte ring and its span queue, each behind its own lock; offsets count from the
 * start of the stream and keep growing when old bytes drop out. Small cases spell out their
 * results, while larger ones compare with a plain scan of the same data. Other tests cover locks
 * marked broken, a search during constant writes, and a clear between two ingests.
 */
#include "pipeline/hex_store.hpp"

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "parser/rules.hpp"
#include "pipeline/capture_support.hpp"
#include "pipeline/ingest.hpp"

using namespace velkor;

namespace {

// The guard from lock() is a temporary that lives until the end of the statement, so the lock is
// free again when the helper returns. The span helper below works the same way.
void push(CaptureStore& s, std::vector<std::uint8_t> bytes, std::uint64_t ts) { s.ring.lock()->push(bytes, ts); }
void span(CaptureStore& s, std::string_view tpl, std::uint64_t start, std::uint32_t len, bool valid = true) {
  s.spans.lock()->push(tpl, start, len, valid);
}

TEST(HexFetch, WindowIsWrittenInItsKeyOrder) {
  CaptureStore s(1024);
  push(s, {1, 2, 3}, 1000);
  push(s, {4}, 1005);
  // The quote in the id makes the test cover escaping in the JSON text as well.
  span(s, "t\"1", 0, 2);
  span(s, "b", 2, 2, false);
  auto w = hex_fetch(s, 0, 4);
  ASSERT_TRUE(w);
  // Compared as text, not as parsed JSON, since parsing would hide a change in key order.
  // "AQIDBA==" is Base64 for 01 02 03 04.
  EXPECT_EQ(hex_window_json(*w),
            R"({"start":0,"total":4,"bytes":"AQIDBA==","tsFirst":1000,"tsLast":1005,"spans":[)"
            R"({"start":0,"len":2,"tplId":"t\"1","valid":true},{"start":2,"len":2,"tplId":"b","valid":false}]})");
}

TEST(HexFetch, EmptyStore) {
  CaptureStore s(1024);
  auto w = hex_fetch(s, 0, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(hex_window_json(*w), R"({"start":0,"total":0,"bytes":"","tsFirst":0,"tsLast":0,"spans":[]})");
  // Searching an empty store is a success without hits, not an error.
  auto r = hex_search(s, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.hits.empty());
}

TEST(HexFetch, WindowsAndTheirTimes) {
  CaptureStore s(16);
  push(s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100);    // offsets 0..9
  push(s, {10, 11, 12, 13, 14, 15, 16, 17}, 200);  // 10..17; the store keeps 2..17
  struct Case {
    const char* name;
    // The end is exclusive. A start below the kept range moves up while the end stays, so 0 to 4
    // shrinks to offsets 2 and 3 instead of sliding along. An end past the total is cut to it, and
    // a window without bytes has both times at 0.
    std::uint64_t start, end, want_start;
    std::vector<std::uint8_t> bytes;
    std::uint64_t ts_first, ts_last;
  } cases[] = {
      {"start below the oldest kept offset", 0, 4, 2, {2, 3}, 100, 100},
      {"inside one chunk", 11, 14, 11, {11, 12, 13}, 200, 200},
      {"across two chunks and the buffer's end", 8, 12, 8, {8, 9, 10, 11}, 100, 200},
      {"start at total", 18, 30, 18, {}, 0, 0},
      {"end before start", 12, 5, 12, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto w = hex_fetch(s, c.start, c.end);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->start, c.want_start) << c.name;
    EXPECT_EQ(w->bytes, c.bytes) << c.name;
    EXPECT_EQ(w->ts_first, c.ts_first) << c.name;
    EXPECT_EQ(w->ts_last, c.ts_last) << c.name;
    // The total counts all bytes ever pushed, 10 + 8, not the 16 still kept.
    EXPECT_EQ(w->total, 18u) << c.name;
  }
}

TEST(HexFetch, WindowOlderThanTheMarksGetsTheOldestMarksTime) {
  CaptureStore s;
  // Each chunk is one byte, so chunk i lies at offset i with time 1000 + i. With the marks of
  // chunks 0 to 7 gone, 8192 remain, and the oldest carries 1008.
  for (std::uint64_t i = 0; i < 8200; ++i) push(s, {1}, 1000 + i);
  auto w = hex_fetch(s, 0, 4);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ts_first, 1008u);  // marks of chunks 0..7 were dropped
  EXPECT_EQ(w->ts_last, 1008u);
}

TEST(HexFetch, SpansThatTouchTheWindowInStartOrder) {
  CaptureStore s(1024);
  push(s, std::vector<std::uint8_t>(100, 0), 1);
  span(s, "b", 40, 5);
  span(s, "a", 8, 4);    // ends exactly at the window start 12: out
  span(s, "a", 9, 5);    // begins before, ends inside: in
  span(s, "b", 20, 20);  // begins inside, ends after: in
  span(s, "a", 30, 2, false);
  span(s, "c", 20, 1);  // equal start keeps queue order
  span(s, "a", 32, 3);  // begins at the window's end: out
  // The window is half-open, 12 to 31 inclusive.
  auto w = hex_fetch(s, 12, 32);
  ASSERT_TRUE(w);
  std::vector<std::tuple<std::uint64_t, std::string, bool>> got;
  for (auto& sp : w->spans) got.emplace_back(sp.start, w->tpl_id(sp), sp.valid);
  EXPECT_EQ(got, (std::vector<std::tuple<std::uint64_t, std::string, bool>>{
                     {9, "a", true}, {20, "b", true}, {20, "c", true}, {30, "a", false}}));
  // A span is reported whole, not clipped: this one keeps start 9 although the window begins at
  // 12.
  EXPECT_EQ(Json::parse(hex_window_json(*w))["spans"][0],
            (Json{{"start", 9}, {"len", 5}, {"tplId", "a"}, {"valid", true}}));
  // An empty window at s still reports the spans that cover the byte at s.
  auto e = hex_fetch(s, 21, 21);
  ASSERT_TRUE(e);
  // Only "b", covering 20 to 39, contains offset 21; "c" ends right after 20.
  ASSERT_EQ(e->spans.size(), 1u);
  EXPECT_EQ(e->tpl_id(e->spans[0]), "b");
}

// Thousands of spans in many blocks, queued in the orders that occur (a long frame completing
// after short ones, chunks whose spans are grouped by template, equal starts) and in one far
// from any of them, the front partly evicted: every window gets what a scan of the whole queue
// finds, in the same order.
TEST(HexFetch, SpansOfManyBlocksAsAFullScanFindsThem) {
  struct Arrangement {
    const char* name;
    std::function<void(CaptureStore&)> queue;
  };
  const Arrangement arrangements[] = {
      {"late long frames",
       [](CaptureStore& s) {
         // A fixed seed and wrapping 32-bit arithmetic give the same spans in every run.
         std::uint32_t x = 7;
         for (std::uint64_t i = 0; i < 3000; ++i) {
           x = x * 1103515245 + 12345;
           // Starts advance by 19 with a jitter of 0 to 39, so neighbours may already be slightly
           // out of order. Every 50th span is then moved back by 900, which puts it far behind the
           // spans queued before it.
           const std::uint64_t start = i * 19 + (x >> 16) % 40;
           span(s, i % 3 ? "a" : "b", i % 50 == 0 && start > 900 ? start - 900 : start, 5 + (x >> 8) % 30, i % 7 != 0);
         }
       }},
      {"chunks grouped by template",
       [](CaptureStore& s) {
         // Within each 1000-byte chunk the starts climb three times, once per template, before the
         // next chunk begins.
         for (std::uint64_t chunk = 0; chunk < 57000; chunk += 1000) {
           for (std::uint64_t tpl = 0; tpl < 3; ++tpl) {
             for (std::uint64_t at = chunk + tpl * 4; at < chunk + 1000; at += 12) {
               span(s, tpl == 0 ? "a" : tpl == 1 ? "b" : "c", at, 12, at % 5 != 0);
               // The first hit is at offset 8 in chunk 0: "d" then shares start 8 with the "c"
               // span just queued, and "e" shares start 0 with an "a" span from two passes
               // earlier. Both test the order of equal starts.
               if (tpl == 2 && at % 96 == 8) {
                 span(s, "d", at, 3);      // the start of the span before it
                 span(s, "e", at - 8, 3);  // the start of an "a" span queued earlier
               }
             }
           }
         }
       }},
      {"descending",
       [](CaptureStore& s) {
         // The decrement inside the condition lets the unsigned counter run from 2999 down to 0
         // without wrapping. Spans of 25 at a step of 19 overlap their neighbours.
         for (std::uint64_t i = 3000; i-- > 0;) span(s, i % 2 ? "a" : "b", i * 19, 25, i % 7 != 0);
       }},
  };
  for (const auto& arrangement : arrangements) {
    // The capacity of 65536 exceeds the 60000 bytes pushed, so no window start gets moved up.
    CaptureStore s(1 << 16);
    push(s, std::vector<std::uint8_t>(60000, 1), 1);
    arrangement.queue(s);
    // The expected result is read from the queue after this call, so the test does not depend on
    // which spans are dropped.
    s.spans.lock()->evict_before(700);
    for (auto [from, to] : {std::pair<std::uint64_t, std::uint64_t>{0, 100},
                            {650, 651},
                            {5000, 9000},
                            {30000, 30000},
                            {56000, 60000},
                            {0, 60000}}) {
      auto w = hex_fetch(s, from, to);
      ASSERT_TRUE(w);
      std::vector<std::tuple<std::uint64_t, std::uint32_t, std::string, bool>> got, want;
      for (const auto& sp : w->spans) got.emplace_back(sp.start, sp.len, w->tpl_id(sp), sp.valid);
      // This guard ends with each round, so the lock is free before the next fetch.
      auto q = s.spans.lock();
      for (const auto& sp : q->spans()) {
        // Overlap of two half-open ranges. For the empty window at 30000 it accepts spans that
        // begin before 30000 and end after it.
        if (sp.start < w->start + w->bytes.size() && w->start < sp.start + sp.len)
          want.emplace_back(sp.start, sp.len, q->tpl_id(sp.tpl), sp.valid);
      }
      // The sort must be stable: spans with equal starts have to stay in queue order, and
      // std::sort could swap them.
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
      EXPECT_EQ(got, want) << arrangement.name << ": " << from << ".." << to;
    }
  }
}

TEST(HexFetch, BrokenLocks) {
  CaptureStore s(64);
  push(s, {1, 2, 3}, 5);
  span(s, "a", 0, 3);
  // A broken span lock costs only the spans, and the bytes still come back. A broken ring lock,
  // set further down, makes both fetch and search fail.
  s.spans.mark_broken_for_test();
  auto w = hex_fetch(s, 0, 3);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bytes.size(), 3u);
  EXPECT_TRUE(w->spans.empty());
  s.ring.mark_broken_for_test();
  EXPECT_FALSE(hex_fetch(s, 0, 3));
  auto r = hex_search(s, std::vector<std::uint8_t>{1});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "缓冲锁中毒");
}

TEST(HexSearch, Matches) {
  CaptureStore s(32);
  push(s, std::vector<std::uint8_t>(30, 0), 1);
  push(s, {7, 7, 7, 1, 2, 3, 7, 7}, 2);  // offsets 30..37; the store keeps 6..37, wrapped
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pattern;
    std::vector<std::uint64_t> hits;
  } cases[] = {
      {"overlapping matches in a run", {7, 7}, {30, 31, 36}},
      {"a pattern across the wrap", {0, 7, 7, 7, 1}, {29}},
      {"a pattern longer than the store", std::vector<std::uint8_t>(33, 0), {}},
      {"no match", {9}, {}},
  };
  // The hits 30 and 31 for {7, 7} overlap, so the search must go on one byte after a match, not
  // past its end. Offset 32 is no hit because 33 holds a 1.
  for (const auto& c : cases) {
    auto r = hex_search(s, c.pattern);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.hits, c.hits) << c.name;
  }
  // An empty pattern is refused with an error, unlike a pattern that is merely absent.
  auto empty = hex_search(s, {});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "搜索内容为空");
}

TEST(HexSearch, StopsAtThe500LowestOffsets) {
  CaptureStore s(4096);
  push(s, std::vector<std::uint8_t>(2000, 0xAB), 1);
  s.ring.lock()->push(std::vector<std::uint8_t>(3000, 0xAB), 2);  // oldest kept offset 904
  auto r = hex_search(s, std::vector<std::uint8_t>{0xAB, 0xAB});
  ASSERT_EQ(r.hits.size(), 500u);
  EXPECT_EQ(r.hits.front(), 904u);
  // 904 + 499: the cap keeps the oldest matches and drops the later ones.
  EXPECT_EQ(r.hits.back(), 1403u);
}

TEST(HexSearch, AgreesWithAPlainScan) {
  CaptureStore s(1 << 16);
  std::vector<std::uint8_t> data(70000);
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so the value is taken from the upper half.
    b = static_cast<std::uint8_t>((x >> 16) % 4);  // small alphabet: many matches
  }
  push(s, data, 1);
  // 70000 - 65536 = 4464 is the oldest offset still kept, where the plain scan has to start too.
  const std::uint64_t base = data.size() - (1 << 16);
  for (std::vector<std::uint8_t> pat : {std::vector<std::uint8_t>{1, 2}, {3, 3, 3, 3}, {0, 1, 2, 3, 0, 1}}) {
    std::vector<std::uint64_t> want;
    // The scan stops at 500 hits like the search. Two-byte patterns over four values should exceed
    // that, while the longer ones should stay below it, so both outcomes get compared.
    for (std::size_t j = base; j + pat.size() <= data.size() && want.size() < 500; ++j) {
      if (std::equal(pat.begin(), pat.end(), data.begin() + static_cast<std::ptrdiff_t>(j))) want.push_back(j);
    }
    EXPECT_EQ(hex_search(s, pat).hits, want);
  }
}

TEST(HexSearch, AcrossBlocksAndInLongRuns) {
  // 1 MiB + a bit, wrapped: several search blocks; matches placed on block edges.
  CaptureStore s((1 << 20) + 1000);
  std::vector<std::uint8_t> data((1 << 20) + 1500, 0xAB);
  const std::vector<std::uint8_t> pat{0xAB, 0xAB, 0xAB, 0xAC, 0xAB};  // every position is a candidate
  std::vector<std::uint64_t> want;
  // The five bytes at 262142 and 524284 each straddle or touch a multiple of 262144: they cover
  // 262142 to 262146 and 524284 to 524288.
  for (std::size_t at : {std::size_t(600), std::size_t(262144 - 2), std::size_t(524288 - 4), std::size_t(1000000)}) {
    std::copy(pat.begin(), pat.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  push(s, data, 1);  // keeps offsets 500.. of the stream
  for (std::size_t j = 500; j + pat.size() <= data.size(); ++j) {
    if (std::equal(pat.begin(), pat.end(), data.begin() + static_cast<std::ptrdiff_t>(j))) want.push_back(j);
  }
  // Guards the reference itself: exactly the four planted copies must be found, or the comparison
  // below would prove little.
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(hex_search(s, pat).hits, want);
  std::vector<std::uint8_t> long_pat(40, 0xAB);
  long_pat[20] = 0xAD;  // the memmem path
  std::copy(long_pat.begin(), long_pat.end(), data.begin() + 300000);
  // A new store makes offsets start at 0 again, so the pattern copied to index 300000 must be
  // found at that offset.
  CaptureStore s2((1 << 20) + 1000);
  push(s2, data, 1);
  auto r = hex_search(s2, long_pat);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0], 300000u);
}

TEST(HexSearch, WhileChunksArrive) {
  // Every chunk is the same 64 KiB with the pattern at offset 1000, so any hit, from any
  // moment of the store, lies at 1000 modulo 65536.
  CaptureStore s(1 << 20);
  // Sixteen of these chunks fill the 1 MiB store exactly, so once it is full it holds whole chunks
  // only.
  std::vector<std::uint8_t> chunk(65536, 0);
  chunk[1000] = 0x12;
  chunk[1001] = 0x34;
  std::atomic<bool> stop{false};
  // The writer takes the lock anew for each chunk, which gives the search a chance to get in
  // between.
  std::thread writer([&] {
    while (!stop) s.ring.lock()->push(chunk, 1);
  });
  while (s.ring.lock()->total() < 4u << 20) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    auto r = hex_search(s, std::vector<std::uint8_t>{0x12, 0x34});
    ASSERT_TRUE(r.ok);
    // A full store holds 16 copies; asking for 14 leaves room for chunks that are overwritten
    // while the search runs.
    ASSERT_GE(r.hits.size(), 14u);
    for (std::size_t k = 0; k < r.hits.size(); ++k) {
      ASSERT_EQ(r.hits[k] % 65536, 1000u);
      // Hits exactly one chunk apart show that no copy was skipped or reported twice while the
      // ring moved on.
      if (k) ASSERT_EQ(r.hits[k], r.hits[k - 1] + 65536);
    }
  }
  stop = true;
  writer.join();
}

TEST(HexClear, EmptiesEverythingAndSkipsBrokenParts) {
  velkor::testing::CaptureApp w;
  auto app = w.app;
  auto p = w.capture;
  {
    ParseRules rules;
    rules.templates.push_back(read_frame_template(parse_json_keeping_duplicates(
        R"({"id":"a","name":"N","color":"c","enabled":true,"boundary":{"mode":"fixedLength","headerBytes":[170],"fixedLength":3}})")));
    ASSERT_FALSE(p->store->parser.lock()->install_rules(rules));
  }
  // The first three bytes complete a frame, and "AA 05" waits for a third byte.
  ingest(p, app, std::vector<std::uint8_t>{0xAA, 1, 2, 0xAA, 5});
  EXPECT_EQ(p->store->parser.lock()->total(), 1u);
  hex_clear(*p->store);
  EXPECT_EQ(p->store->ring.lock()->total(), 0u);
  EXPECT_EQ(p->store->spans.lock()->size(), 0u);
  EXPECT_EQ(p->store->parser.lock()->total(), 0u);
  // The carried "AA 05" is gone: the next bytes start afresh at offset 0.
  ingest(p, app, std::vector<std::uint8_t>{6, 0xAA, 7, 8});
  auto spans = p->store->spans.lock();
  ASSERT_EQ(spans->size(), 1u);
  // Had the carried bytes survived, they would have formed a frame with the 6. Instead the frame
  // is AA 07 08, at offset 1 of the new stream.
  EXPECT_EQ(spans->spans()[0].start, 1u);

  CaptureStore s(64);
  push(s, {1, 2}, 1);
  span(s, "a", 0, 2);
  // The ring cannot be cleared now, but the spans still must be.
  s.ring.mark_broken_for_test();
  hex_clear(s);
  EXPECT_EQ(s.spans.lock()->size(), 0u);
  EXPECT_EQ(s.ring.lock()->total(), 2u);  // skipped
}

}  // namespace
