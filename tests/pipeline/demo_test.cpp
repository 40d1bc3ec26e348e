#include "pipeline/demo.hpp"

#include <map>

#include <gtest/gtest.h>

#include "lib/worker_thread.hpp"
#include "parser/engine.hpp"
#include "parser/rules.hpp"
#include "pipeline/capture_support.hpp"
#include "pipeline/demo_presets.hpp"

using namespace velkor;
using velkor::testing::from_hex;
using velkor::testing::rx_payload;
using velkor::testing::walk_demo_chunk;

namespace {

// Tick 0 and tick 2. The second check byte of each 0xAA frame is the "sumadd" sum of running
// sums, so undamaged frames pass the "ano-v7" preset's check.
TEST(Demo, GoldenChunks) {
  EXPECT_EQ(demo_chunk(0), from_hex("aaff03070000b80b000000765b5551000066060040280a84"));
  auto tick2 = from_hex("aaff03072b018e0b5b0400d7d5");
  const std::string line = "1.79,-3.01,7.25\n";
  tick2.insert(tick2.end(), line.begin(), line.end());
  EXPECT_EQ(demo_chunk(2), tick2);
  EXPECT_EQ(demo_chunk(0).size(), 24u);
  EXPECT_EQ(demo_chunk(2).size(), 29u);
}

TEST(Demo, FrameEncoding) {
  // "abc" as a payload: A and B run over AA FF 07 03 61 62 63.
  auto f = encode_demo_frame(0x07, std::vector<std::uint8_t>{0x61, 0x62, 0x63});
  std::uint8_t a = 0, b = 0;
  for (std::size_t i = 0; i + 2 < f.size(); ++i) {
    a = static_cast<std::uint8_t>(a + f[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  EXPECT_EQ(f, (std::vector<std::uint8_t>{0xAA, 0xFF, 0x07, 0x03, 0x61, 0x62, 0x63, a, b}));
}

TEST(Demo, ScheduleOverTicks0To23) {
  std::map<std::uint8_t, std::vector<std::uint64_t>> ticks;
  std::vector<std::uint8_t> sensor_order;
  std::vector<std::uint64_t> with_suffix;
  for (std::uint64_t c = 0; c < 24; ++c) {
    auto chunk = demo_chunk(c);
    for (const auto& fr : walk_demo_chunk(chunk)) {
      const bool sensor = chunk[fr.offset] == 0x55;
      ticks[sensor ? 0x55 : fr.kind].push_back(c);
      if (sensor) sensor_order.push_back(fr.kind);
      if (fr.kind == 0x0A &&
          std::string(chunk.begin() + fr.offset, chunk.begin() + fr.offset + fr.len).find(",7.25") != std::string::npos)
        with_suffix.push_back(c);
    }
  }
  EXPECT_EQ(ticks[0x03].size(), 24u);
  EXPECT_EQ(ticks[0x30], (std::vector<std::uint64_t>{1, 5, 9, 13, 17, 21}));
  EXPECT_EQ(ticks[0x01], (std::vector<std::uint64_t>{3, 11, 19}));
  EXPECT_EQ(ticks[0x55], (std::vector<std::uint64_t>{0, 3, 6, 9, 12, 15, 18, 21}));
  EXPECT_EQ(sensor_order, (std::vector<std::uint8_t>{0x51, 0x52, 0x53, 0x51, 0x52, 0x53, 0x51, 0x52}));
  EXPECT_EQ(ticks[0x0A], (std::vector<std::uint64_t>{2, 7, 12, 17, 22}));
  EXPECT_EQ(with_suffix, (std::vector<std::uint64_t>{2, 17}));
}

TEST(Demo, DamageFlipsTheScheduledByte) {
  struct Case {
    std::uint64_t tick;
    std::uint8_t kind;  // 0x55: the sensor frame
    std::size_t index;
    std::uint8_t mask;
  } cases[] = {{3, 0x03, 7, 0x77}, {5, 0x30, 11, 0x81}, {45, 0x55, 7, 0x55}};
  for (const auto& c : cases) {
    auto chunk = demo_chunk(c.tick);
    for (const auto& fr : walk_demo_chunk(chunk)) {
      const bool match = c.kind == 0x55 ? chunk[fr.offset] == 0x55 : (chunk[fr.offset] == 0xAA && fr.kind == c.kind);
      if (!match) continue;
      std::vector<std::uint8_t> frame(chunk.begin() + fr.offset, chunk.begin() + fr.offset + fr.len);
      frame[c.index] ^= c.mask;  // undo the damage: the check bytes then match again
      if (c.kind == 0x55) {
        std::uint8_t sum = 0;
        for (int i = 0; i < 10; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
        EXPECT_EQ(sum, frame[10]) << c.tick;
      } else {
        std::vector<std::uint8_t> payload(frame.begin() + 4, frame.end() - 2);
        EXPECT_EQ(encode_demo_frame(c.kind, payload), frame) << c.tick;
      }
    }
  }
}

// Every demo frame, through the real parser with the presets it imitates: undamaged frames
// are valid, damaged ones fail their check; also with the text line's template on, whose frames
// take any bytes and so excuse no damaged frame.
TEST(Demo, FramesPassThePresetsTheyImitate) {
  Json with_text = velkor::testing::demo_preset_rules();
  with_text["templates"].push_back(velkor::testing::demo_text_template());
  const struct {
    const char* what;
    Json rules;
  } cases[] = {{"the binary presets", velkor::testing::demo_preset_rules()},
               {"the binary presets and the text template", with_text}};
  for (const auto& rule_case : cases) {
    SCOPED_TRACE(rule_case.what);
    ParserEngine engine;
    ASSERT_FALSE(engine.install_rules(read_parse_rules(rule_case.rules)));
    std::map<std::uint64_t, std::vector<FrameRow>> rows_at;
    std::uint64_t offset = 0;
    struct Expect {
      std::uint64_t seq;
      bool damaged;
      bool sensor;
      std::uint64_t tick;
    };
    std::vector<Expect> expects;
    std::size_t damaged_sent = 0;
    for (std::uint64_t c = 0; c < 600; ++c) {
      auto chunk = demo_chunk(c);
      for (const auto& fr : walk_demo_chunk(chunk)) {
        if (fr.kind == 0x0A) continue;
        const bool sensor = chunk[fr.offset] == 0x55;
        bool damaged =
            sensor ? c % 3 == 0 && c % 19 == 7 : (fr.kind == 0x03 && c % 29 == 3) || (fr.kind == 0x30 && c % 31 == 5);
        expects.push_back({offset + fr.offset, damaged, sensor, c});
        damaged_sent += damaged;
      }
      std::vector<FrameRow> rows;
      engine.feed(chunk, offset, 1000 + c, rows);
      for (auto& r : rows) rows_at[r.seq].push_back(r);
      offset += chunk.size();
    }
    std::vector<FrameRow> rows;
    engine.settle(rows);
    for (auto& r : rows) rows_at[r.seq].push_back(r);
    // The scan restarts an open 0xAA frame at any later 0xAA byte, and a 0x55 inside another
    // frame can open a false sensor frame, so a few frames are not found at all; every frame
    // that is found must carry the right verdict.
    int damaged_seen = 0, found = 0;
    for (const auto& e : expects) {
      const auto it = rows_at.find(e.seq);
      if (it == rows_at.end()) continue;
      const FrameRow* row = nullptr;
      for (const auto& r : it->second) {
        if (r.tpl_id.view() != "csv-line" && (r.tpl_id.rfind("wit-", 0) == 0) == e.sensor) row = &r;
      }
      if (!row) continue;
      ++found;
      EXPECT_EQ(row->valid, !e.damaged) << "tick " << e.tick << " " << row->tpl_id;
      if (e.damaged) {
        ++damaged_seen;
        ASSERT_TRUE(row->error);
        EXPECT_EQ(row->error->rfind("校验失败(计算", 0), 0u) << *row->error;
      }
    }
    EXPECT_GT(found, static_cast<int>(expects.size() * 9 / 10));
    EXPECT_EQ(damaged_seen, static_cast<int>(damaged_sent));
  }
}

TEST(Demo, StartStopAndRunning) {
  velkor::testing::CaptureApp w;
  auto app = w.app;
  auto ch = std::make_shared<velkor::testing::RecordingChannel>();
  w.bus->subscribe(ch);
  auto state = w.demo;
  ASSERT_TRUE(demo_start(app, *state));
  EXPECT_TRUE(demo_running(*state));
  EXPECT_FALSE(demo_start(app, *state));  // already running
  ASSERT_TRUE(velkor::testing::wait_until([&] { return ch->messages().size() >= 2; }));
  // Stop and start again at once: the old generator, asleep, must not come back.
  demo_stop(*state);
  EXPECT_FALSE(demo_running(*state));
  const std::size_t before = ch->messages().size();
  const int workers = running_workers();
  ASSERT_TRUE(demo_start(app, *state));
  auto chunks_since_restart = [&] {
    auto msgs = ch->messages();
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t i = before; i < msgs.size(); ++i) {
      if (msgs[i][0] == static_cast<std::uint8_t>(wire::Kind::Rx)) chunks.push_back(rx_payload(msgs[i]));
    }
    return chunks;
  };
  ASSERT_TRUE(velkor::testing::wait_until([&] { return chunks_since_restart().size() >= 5; }));
  demo_stop(*state);
  EXPECT_EQ(running_workers(), workers);  // no generator left, the old one included
  const auto chunks = chunks_since_restart();
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_LE(chunks.size(), 10u);  // one generator: about one chunk per 100 ms
  // Tick 0 first, then 1, 2, ... and nothing from the older generator in between.
  // (Its last chunk may land just before the restart's first one.)
  std::size_t first = chunks[0] == demo_chunk(0) ? 0 : 1;
  for (std::size_t i = first; i < chunks.size(); ++i) EXPECT_EQ(chunks[i], demo_chunk(i - first)) << i;
  // The stop ended the generator and let its last tick through ingest: nothing is left to come.
  const std::size_t after_stop = ch->messages().size();
  EXPECT_EQ(running_workers(), workers);
  EXPECT_EQ(ch->messages().size(), after_stop);
}

}  // namespace
