/*
 * Pushes byte chunks through a Pipeline and checks what one ingest call leaves behind: bytes and
 * time marks in the ring, spans in the queue, messages on the bus, events in the app and bytes in
 * a recording. Fixture wires these together, and tests that expect frames install templates before
 * their first chunk. Later tests break one lock at a time, run two sources at once, and replay one
 * stream inline and through the staged path to compare the results. The last two drive RxBatch
 * across its size and age limits.
 */
#include "pipeline/ingest.hpp"

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/capture_store.hpp"
#include "pipeline/capture_support.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/demo_presets.hpp"
#include "pipeline/hex_store.hpp"
#include "pipeline/record.hpp"
#include "pipeline/recorder.hpp"
#include "parser/rules.hpp"

using namespace velkor;
using velkor::testing::decode_frames;
using velkor::testing::RecordingApp;
using velkor::testing::RecordingChannel;

namespace {

// A 3-byte frame AA id x with no checksum, as template `id`.
std::string fixed3(std::string_view id, int header) {
  // JSON has no hex literals, so the header is written in decimal: 0xAA becomes
  // "headerBytes":[170].
  return std::string(R"({"id":")") + std::string(id) +
         R"(","name":"N","color":"c","enabled":true,"boundary":{"mode":"fixedLength","headerBytes":[)" +
         std::to_string(header) + R"(],"fixedLength":3}})";
}

// Returns void because ASSERT_FALSE needs a plain return; a failure ends this helper while the
// calling test runs on. The order of the templates matters, since rows and spans of one chunk come
// out grouped in that order.
void install(CaptureStore& store, std::initializer_list<std::string> templates) {
  ParseRules rules;
  for (const auto& t : templates) rules.templates.push_back(read_frame_template(parse_json_keeping_duplicates(t)));
  auto parser = store.parser.lock();
  auto msg = parser->install_rules(rules);
  ASSERT_FALSE(msg) << *msg;
}

struct Fixture {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<BinBus> bus = std::make_shared<BinBus>();
  std::shared_ptr<RecordingChannel> ch = std::make_shared<RecordingChannel>();
  // Members are initialised in declaration order, so bus has to stay above pipeline, whose
  // initialiser reads it.
  std::shared_ptr<Pipeline> pipeline = std::make_shared<Pipeline>(bus);

  // A small ring lets a test push bytes out with a few dozen of them. The store is swapped here,
  // before any test can hold a reference from store(), which would otherwise dangle.
  explicit Fixture(std::size_t ring = RingStore::kCapacity) {
    if (ring != RingStore::kCapacity) pipeline->store = std::make_shared<CaptureStore>(ring);
    bus->subscribe(ch);
  }
  CaptureStore& store() { return *pipeline->store; }
  void in(const std::vector<std::uint8_t>& b) { ingest(pipeline, app, b); }
  // The first byte of a message tells its kind: 2 carries received bytes, 1 carries frame rows.
  std::vector<std::uint8_t> kinds() {
    std::vector<std::uint8_t> k;
    for (auto& m : ch->messages()) k.push_back(m.at(0));
    return k;
  }
  std::vector<FrameRow> rows() {
    std::vector<FrameRow> out;
    for (auto& m : ch->messages()) {
      if (m[0] != 1) continue;
      for (auto& r : decode_frames(m).rows) out.push_back(r);
    }
    return out;
  }
  // The lock is held over the whole copy because sp.tpl means something only to this queue, which
  // turns it back into the id. Callers get their own strings and may ingest again afterwards.
  std::vector<std::pair<std::uint64_t, std::string>> spans() {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    auto s = store().spans.lock();
    for (auto& sp : s->spans()) out.emplace_back(sp.start, s->tpl_id(sp.tpl));
    return out;
  }
};

TEST(Ingest, EmptyChunkDoesNothing) {
  Fixture f;
  f.in({});
  EXPECT_EQ(f.store().ring.lock()->total(), 0u);
  EXPECT_TRUE(f.ch->messages().empty());
  EXPECT_TRUE(f.app->events().empty());
}

TEST(Ingest, ChunkWithoutFramesSendsBytesOnly) {
  Fixture f;
  install(f.store(), {fixed3("a", 0xAA)});
  // None of these bytes is the header 0xAA, so the chunk is stored and published but yields no
  // frame message.
  f.in({1, 2, 3, 4});
  EXPECT_EQ(f.kinds(), (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(f.spans().empty());
  auto m = f.ch->messages()[0];
  const std::uint64_t ts_first = wire::get(m.data(), wire::rx::ts_first);
  const std::uint64_t ts_last = wire::get(m.data(), wire::rx::ts_last);
  // A single chunk has one arrival time, so both ends of the range agree, and the ring's mark must
  // carry that same reading rather than a second look at the clock.
  EXPECT_EQ(ts_first, ts_last);
  EXPECT_EQ(f.store().ring.lock()->marks().back().ts_ms, ts_first);
}

TEST(Ingest, RowsGroupedByTemplateThenStreamOrder) {
  Fixture f;
  install(f.store(), {fixed3("a", 0xAA), fixed3("b", 0xBB)});
  f.in({0xBB, 1, 2, 0xAA, 3, 4, 0xBB, 5, 6, 0xAA, 7, 8});
  EXPECT_EQ(f.kinds(), (std::vector<std::uint8_t>{2, 1}));  // bytes before their frames
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 4u);
  // Headers sit at offsets 0 (BB), 3 (AA), 6 (BB) and 9 (AA). Grouping by template first gives a
  // at 3 and 9, then b at 0 and 6.
  std::vector<std::pair<std::uint64_t, std::string>> want{{3, "a"}, {9, "a"}, {0, "b"}, {6, "b"}};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::make_pair(rows[i].seq, rows[i].tpl_id.str()), want[i]);
  // Spans are queued in row order, not by offset; the eviction tests below build on this.
  EXPECT_EQ(f.spans(), want);
}

TEST(Ingest, FrameAcrossChunksTakesTheEarlierOffsetAndTheLaterTime) {
  Fixture f;
  install(f.store(), {fixed3("a", 0xAA)});
  // The header is at offset 2 and the frame still lacks one byte, which the next chunk delivers at
  // offset 4. The trailing 7 belongs to no frame.
  f.in({9, 9, 0xAA, 1});
  // Gives the two chunks different millisecond times. With equal times the check below would pass
  // whichever chunk the row took its time from.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  f.in({2, 7});
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].seq, 2u);
  EXPECT_EQ(rows[0].ts_ms, f.store().ring.lock()->marks().back().ts_ms);
  EXPECT_EQ(rows[0].bytes, (std::vector<std::uint8_t>{0xAA, 1, 2}));
}

TEST(Ingest, SpansThatLeftTheRingAreEvictedUpToTheFirstStillHeld) {
  Fixture f(64);
  install(
      f.store(),
      {fixed3("a", 0xAA),
       R"({"id":"long","name":"L","color":"c","enabled":true,"boundary":{"mode":"fixedLength","headerBytes":[204],"fixedLength":40}})"});
  // offset 0: a long frame (0..39) that starts before two short ones (10.., 20..) once the
  // store has moved past them.
  std::vector<std::uint8_t> first(40, 0);
  first[0] = 0xCC;
  // This header and the next lie inside the long frame's 40 bytes and are still found, because a
  // match of one template does not hide bytes from another.
  first[10] = 0xAA;
  first[20] = 0xAA;
  f.in(first);
  ASSERT_EQ(f.spans().size(), 3u);  // rows of "a" first: starts 10, 20, then 0 of "long"
  // 30 filler bytes: oldest kept offset 6; no frames, so no eviction at all.
  f.in(std::vector<std::uint8_t>(30, 0));
  EXPECT_EQ(f.spans().size(), 3u);
  // A frame at 70..72: oldest is 73 - 64 = 9; span 10 ends at 13 > 9, so it stops eviction.
  f.in({0xAA, 1, 2});
  EXPECT_EQ(f.spans().size(), 4u);
  // Two more: oldest 79 - 64 = 15; span 10 (ends 13) goes, span 20 (ends 23) stops the rule.
  f.in({0xAA, 3, 4, 0xAA, 5, 6});
  auto s = f.spans();
  // Left in queue order are 20, 0, 70, 73 and 76. The long span at 0 ends at 40, so part of it is
  // still in the ring too.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s.front().first, 20u);
  // Move far on (offsets 79..146, a frame at 144): oldest 83; every older span goes.
  std::vector<std::uint8_t> tail(68, 0);
  // The frame starts at 79 + 65 = 144 and ends with the chunk at 147, hence the oldest offset 147
  // - 64 = 83. The largest end among the older spans is 79, so none of them can stop the eviction.
  tail[65] = 0xAA;
  f.in(tail);
  s = f.spans();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.front().first, 144u);
}

TEST(Ingest, EvictionStopsBehindAFrontSpanStillHeld) {
  Fixture f(64);
  install(
      f.store(),
      {R"({"id":"long","name":"L","color":"c","enabled":true,"boundary":{"mode":"fixedLength","headerBytes":[204],"fixedLength":50}})",
       fixed3("a", 0xAA)});
  std::vector<std::uint8_t> chunk(50, 0);
  chunk[0] = 0xCC;
  chunk[5] = 0xAA;  // "a" at 5..7, queued after "long" at 0..49
  f.in(chunk);
  ASSERT_EQ(f.spans().size(), 2u);
  EXPECT_EQ(f.spans()[0].second, "long");
  // At 80 bytes the oldest kept offset is 16: "a" (ends 8) has left the ring, but "long"
  // (ends 50) is in front of it and still held, so nothing is evicted.
  std::vector<std::uint8_t> more(30, 0);
  // Puts a frame at 50 + 27 = 77. Without a frame in this chunk no eviction would be tried, and
  // the test would pass without touching the rule.
  more[27] = 0xAA;
  f.in(more);
  auto s = f.spans();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, 0u);
  EXPECT_EQ(s[1].first, 5u);
}

TEST(Ingest, BrokenLocksSkipTheirStepOnly) {
  struct Case {
    const char* name;
    void (*breaks)(Pipeline&);
    // What must still work with the named lock broken. A broken ring also stops framing, since
    // rows need stored offsets; broken spans leave the rows on the bus; a broken recorder costs
    // nothing but the file.
    bool stored, framed, spans, recorded;
  } cases[] = {
      {"ring", [](Pipeline& p) { p.store->ring.mark_broken_for_test(); }, false, false, false, true},
      {"parser", [](Pipeline& p) { p.store->parser.mark_broken_for_test(); }, true, false, false, true},
      {"spans", [](Pipeline& p) { p.store->spans.mark_broken_for_test(); }, true, true, false, true},
      {"recorder", [](Pipeline& p) { p.recorder->mark_broken_for_test(); }, true, true, true, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    install(f.store(), {fixed3("a", 0xAA)});
    auto path = std::filesystem::temp_directory_path() / ("velkor-broken-" + std::string(c.name));
    std::string err;
    ASSERT_TRUE(start_record(*f.pipeline, open_record_file(path, err)).ok);
    // Breaking comes last, because install takes the parser's lock and the recording has to be
    // running already.
    c.breaks(*f.pipeline);
    f.in({0xAA, 1, 2});
    auto kinds = f.kinds();
    ASSERT_FALSE(kinds.empty()) << c.name;
    EXPECT_EQ(kinds[0], 2) << c.name << ": the bytes always reach the bus";
    // Two messages mean bytes plus frames, one means bytes alone.
    EXPECT_EQ(kinds.size() == 2, c.framed) << c.name;
    // The broken lock itself is not taken here, so the stored flag is checked in the cases where
    // the ring is intact; the next line does the same for spans.
    if (!f.store().ring.is_broken()) EXPECT_EQ(f.store().ring.lock()->total() == 3, c.stored) << c.name;
    if (!f.store().spans.is_broken()) EXPECT_EQ(f.spans().size() == 1, c.spans) << c.name;
    // The recording is not stopped first, so the bytes must have reached the file by the time
    // ingest returns. In the recorder case the file exists but stays empty.
    EXPECT_EQ(std::filesystem::file_size(path) == 3, c.recorded) << c.name;
    std::filesystem::remove(path);
  }
}

TEST(Ingest, RecordingFailureIsReportedOnceAndReceivingGoesOn) {
  Fixture f;
  // /dev/full opens normally and fails each write with ENOSPC, which is error 28 in the texts
  // below.
  FileHandle full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  ASSERT_TRUE(start_record(*f.pipeline, std::move(full)).ok);
  f.in({1, 2, 3});
  // A second chunk after the failed write: it must be stored and published like the first, without
  // raising another event.
  f.in({4, 5});
  EXPECT_EQ(f.kinds(), (std::vector<std::uint8_t>{2, 2}));
  EXPECT_EQ(f.store().ring.lock()->total(), 5u);
  auto ev = f.app->events("record:error");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["error"], "写入日志文件失败: No space left on device (os error 28)");
  Outcome stop = stop_record(*f.pipeline);
  // The first stop hands back the stored failure and ends the recording, so the stop after it has
  // nothing to report.
  EXPECT_FALSE(stop.ok);
  EXPECT_EQ(stop.error, "写入日志文件失败: No space left on device (os error 28)");
  EXPECT_TRUE(stop_record(*f.pipeline).ok);  // nothing recorded any more
}

TEST(Ingest, ConcurrentSourcesKeepSeqOnTheirOwnBytes) {
  Fixture f;
  install(f.store(), {fixed3("a", 0xAA)});
  // One source splits every frame over two chunks, the other sends whole frames. Chunks
  // parsed in another order than they were stored would give rows whose bytes are not the
  // stored bytes at their seq.
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) {
      f.in({0xAA, 1});
      f.in({1});
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) f.in({0xAA, 2, 2});
  });
  a.join();
  b.join();
  auto rows = f.rows();
  // The exact number depends on timing: a whole frame landing between two halves gives AA 1 AA 2 2
  // 1, which can be framed as AA 1 AA. Hence a lower bound and not 4000.
  ASSERT_GT(rows.size(), 2000u);
  // Both sources send 2000 * 3 bytes, 12000 in all, far below the ring's capacity. Nothing is
  // dropped, so an index into these bytes equals the stream offset.
  auto w = hex_fetch(f.store(), 0, UINT64_MAX);
  ASSERT_TRUE(w);
  for (const auto& r : rows) {
    // Has to come before the comparison, which would otherwise read past the end of the fetched
    // bytes.
    ASSERT_LE(r.seq + 3, w->bytes.size());
    ASSERT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), w->bytes.begin() + static_cast<std::ptrdiff_t>(r.seq)))
        << "row at " << r.seq;
  }
}

// Chunks handed over to the running ingest stage (storing on one thread, rows and publishing on
// another) come out as ingesting them on the caller's thread does: every chunk's bytes in
// hand-over order, the same rows with the same fields, the same counters, the same spans.
TEST(IngestStage, PublishesWhatIngestOnTheCallersThreadPublishes) {
  std::vector<std::uint8_t> stream;
  for (std::uint64_t c = 0; stream.size() < 300000; ++c) {
    const auto chunk = demo_chunk(c);
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  }
  // Turns all that was published, plus the spans, into one text, so that the two runs can be
  // compared with a single equality.
  auto run = [&](bool staged) {
    Fixture f;
    {
      // The inner scope drops the parser's lock before the first chunk, since ingesting needs that
      // same lock.
      auto parser = f.store().parser.lock();
      EXPECT_FALSE(parser->install_rules(read_parse_rules(velkor::testing::demo_preset_rules())));
    }
    if (staged) start_ingest_stage(*f.pipeline);
    // A constant seed makes both runs cut the stream at the same places; other cuts would change
    // the messages even if both paths were right.
    std::uint32_t seed = 7;
    for (std::size_t at = 0; at < stream.size();) {
      seed = seed * 1103515245 + 12345;
      // The length is 1 to 20000, so the loop always advances, and the last chunk is capped at
      // what remains.
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 8) % 20000);
      std::vector<std::uint8_t> chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                      stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (staged)
        (void)hand_over(f.pipeline, f.app, std::move(chunk));
      else
        f.in(chunk);
      at += n;
    }
    // In the staged run messages may still be on their way; reading them before the drain would
    // compare a partial result.
    drain_ingest_stage(*f.pipeline);
    std::string out;
    for (const auto& m : f.ch->messages()) {
      // The head of a bytes message is left out because it holds arrival times, which differ
      // between runs. The rows below leave out ts_ms for the same reason.
      if (m.at(0) != 1) {
        out += "rx " +
               velkor::testing::to_hex(
                   std::vector<std::uint8_t>(m.begin() + static_cast<std::ptrdiff_t>(wire::rx_head.size()), m.end())) +
               "\n";
        continue;
      }
      const auto d = decode_frames(m);
      out += "frames " + std::to_string(d.total) + "\n";
      for (const auto& r : d.rows) {
        out += r.tpl_id.str() + " " + std::to_string(r.seq) + " " + std::to_string(r.len) +
               (r.valid ? " ok " : " bad ") + r.error.value_or("") + velkor::testing::to_hex(r.bytes) + "\n";
        for (const auto& fld : r.fields)
          out += "  " + fld.id.str() + " " + std::to_string(fld.raw) + " " + std::to_string(fld.value) + "\n";
      }
    }
    for (const auto& [start, id] : f.spans()) out += "span " + std::to_string(start) + " " + id + "\n";
    return out;
  };
  const std::string inline_result = run(false);
  // Keeps two empty or nearly empty results from passing as equal.
  EXPECT_GT(inline_result.size(), 1000000u);
  EXPECT_EQ(run(true), inline_result);
}

TEST(RxBatch, HandsOnAt16384Bytes) {
  Fixture f;
  RxBatch batch(f.pipeline, f.app);
  batch.push(std::vector<std::uint8_t>(16383, 7));
  EXPECT_TRUE(f.ch->messages().empty());
  EXPECT_EQ(batch.size(), 16383u);
  // The byte that brings the batch to 16383 + 1 = 16384 triggers the hand-over inside push, and
  // both pushes leave as one message.
  batch.push(std::vector<std::uint8_t>{8});
  ASSERT_EQ(f.ch->messages().size(), 1u);
  EXPECT_EQ(f.ch->messages()[0].size(), wire::rx_head.size() + 16384);
  EXPECT_TRUE(batch.empty());
}

TEST(RxBatch, HandsOnAfter33Milliseconds) {
  Fixture f;
  RxBatch batch(f.pipeline, f.app);
  // The byte pushed next goes out within that same push, so the age counts from the batch's
  // creation and not from its first byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  batch.push(std::vector<std::uint8_t>{1});
  EXPECT_EQ(f.ch->messages().size(), 1u);
  // flush_if_due hands on an old batch without a push, and leaves an empty one alone.
  batch.flush_if_due();
  EXPECT_EQ(f.ch->messages().size(), 1u);
}

}  // namespace
