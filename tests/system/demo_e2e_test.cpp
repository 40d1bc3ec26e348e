// The demo source end to end: the real program without a window, driven over the shell's
// WebSocket the way the page drives it.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/ws_client.hpp"
#include "parser/engine.hpp"
#include "parser/plain_rules.hpp"
#include "pipeline/capture_support.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/demo_presets.hpp"

namespace {

using velkor::Json;
using namespace std::chrono_literals;
namespace t = velkor::testing;

std::vector<std::uint8_t> unbase64(const std::string& s) {
  std::vector<std::uint8_t> out(s.size());
  std::size_t n = 0;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("bad base64");
  }
  out.resize(n);
  return out;
}

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", Json());
}

TEST(DemoEndToEnd, FramesBytesSearchAndRecording) {
  t::ExeProcess exe(VELKOR_EXE);
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  auto ws = exe.connect();

  ok(ws->call("parser_set_rules", {{"rules", t::demo_preset_rules()}}));
  ok(ws->call("hex_clear"));
  EXPECT_EQ(ok(ws->call("demo_running")), false);
  ok(ws->call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));

  const auto record_path =
      std::filesystem::temp_directory_path() / ("velkor-e2e-" + std::to_string(::getpid()) + ".log");
  ok(ws->call("demo_start"));
  EXPECT_EQ(ok(ws->call("demo_running")), true);
  EXPECT_EQ(ws->call("demo_start").value("err", ""), "演示数据源已在运行");

  std::vector<std::vector<std::uint8_t>> messages;
  auto collect_for = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      try {
        messages.push_back(ws->next_binary(200ms));
      } catch (const std::exception&) {
      }
    }
  };
  collect_for(700ms);
  ok(ws->call("start_record", {{"path", record_path.string()}}));
  collect_for(1500ms);
  ok(ws->call("stop_record"));
  collect_for(1500ms);
  ok(ws->call("demo_stop"));
  EXPECT_EQ(ok(ws->call("demo_running")), false);
  collect_for(400ms);  // the tick in progress may still arrive
  const std::size_t settled = messages.size();
  collect_for(500ms);
  EXPECT_EQ(messages.size(), settled) << "traffic after demo_stop";

  // Received chunks, in order: tick 0, 1, 2, ... of the generator.
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<t::Decoded> batches;
  for (const auto& m : messages) {
    ASSERT_FALSE(m.empty());
    if (m[0] == static_cast<std::uint8_t>(velkor::wire::Kind::Rx)) {
      chunks.push_back(t::rx_payload(m));  // throws when the count disagrees with the size
    } else if (m[0] == static_cast<std::uint8_t>(velkor::wire::Kind::Frames)) {
      batches.push_back(t::decode_frames(m));
    }
  }
  ASSERT_GE(chunks.size(), 25u);
  ASSERT_FALSE(batches.empty());
  std::vector<std::uint8_t> stream;
  std::vector<std::uint64_t> chunk_start;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i], velkor::demo_chunk(i)) << "tick " << i;
    chunk_start.push_back(stream.size());
    stream.insert(stream.end(), chunks[i].begin(), chunks[i].end());
  }

  // Frames: every demo frame the parser found has the verdict its damage calls for.
  std::map<std::uint64_t, std::vector<velkor::FrameRow>> rows_at;
  std::set<std::tuple<std::uint64_t, std::uint32_t, std::string, bool>> row_spans;
  for (const auto& b : batches) {
    for (const auto& r : b.rows) {
      rows_at[r.seq].push_back(r);
      row_spans.emplace(r.seq, r.len, r.tpl_id, r.valid);
      ASSERT_LE(r.seq + r.len, stream.size());
      EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(r.seq)));
    }
  }
  int found = 0, damaged = 0, frames = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    for (const auto& fr : t::walk_demo_chunk(chunks[c])) {
      if (fr.kind == 0x0A) continue;
      ++frames;
      const bool sensor = chunks[c][fr.offset] == 0x55;
      const bool hurt =
          sensor ? c % 3 == 0 && c % 19 == 7 : (fr.kind == 0x03 && c % 29 == 3) || (fr.kind == 0x30 && c % 31 == 5);
      auto it = rows_at.find(chunk_start[c] + fr.offset);
      if (it == rows_at.end()) continue;
      for (const auto& r : it->second) {
        if ((r.tpl_id.rfind("wit-", 0) == 0) != sensor) continue;
        ++found;
        EXPECT_EQ(r.valid, !hurt) << "tick " << c << " " << r.tpl_id;
        if (hurt) {
          ++damaged;
          ASSERT_TRUE(r.error);
          EXPECT_EQ(r.error->rfind("校验失败(计算", 0), 0u) << *r.error;
          EXPECT_TRUE(r.fields.empty());
        } else {
          EXPECT_FALSE(r.error);
          EXPECT_FALSE(r.fields.empty());
        }
      }
    }
  }
  EXPECT_GE(found, frames * 8 / 10);
  EXPECT_GE(damaged, 2);  // ticks 3 and 5

  // hex_fetch answers the same bytes and the frames' spans.
  Json w = ok(ws->call("hex_fetch", {{"start", 0}, {"end", stream.size()}}));
  EXPECT_EQ(w["start"], 0);
  EXPECT_EQ(w["total"], stream.size());
  EXPECT_EQ(unbase64(w["bytes"]), stream);
  std::set<std::tuple<std::uint64_t, std::uint32_t, std::string, bool>> spans;
  std::uint64_t last_start = 0;
  for (const auto& s : w["spans"]) {
    EXPECT_GE(s["start"].get<std::uint64_t>(), last_start);
    last_start = s["start"];
    spans.emplace(s["start"], s["len"], s["tplId"], s["valid"]);
  }
  EXPECT_EQ(spans, row_spans);

  // hex_search finds the header of every tick's first frame.
  Json hits = ok(ws->call("hex_search", {{"pattern", {0xAA, 0xFF, 0x03}}}));
  std::set<std::uint64_t> seqs;
  for (const auto& h : hits) seqs.insert(h["seq"].get<std::uint64_t>());
  for (std::uint64_t s : chunk_start) EXPECT_TRUE(seqs.count(s)) << s;

  // The recording holds whole received chunks, exactly, from some tick to a later one.
  std::ifstream in(record_path, std::ios::binary);
  const std::vector<std::uint8_t> recorded{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(record_path);
  ASSERT_FALSE(recorded.empty());
  std::size_t k = 0;
  while (k < chunks.size() && !std::equal(chunks[k].begin(), chunks[k].end(), recorded.begin())) ++k;
  ASSERT_LT(k, chunks.size());
  std::vector<std::uint8_t> expect;
  std::size_t l = k;
  while (expect.size() < recorded.size() && l < chunks.size()) {
    expect.insert(expect.end(), chunks[l].begin(), chunks[l].end());
    ++l;
  }
  EXPECT_EQ(recorded, expect);
  EXPECT_GE(l - k, 10u);                    // about 1.5 s of chunks
  EXPECT_LT(expect.size(), stream.size());  // not the whole run
}

// The preset whose frames wait longest for their verdicts (280 bytes at most, no header of its
// own but the address 01): stopped mid-stream, the demo leaves failed candidates waiting for
// bytes that will never come. They come out as error rows once it has stopped, within about a
// second, as the plain reading of the whole stream has them.
TEST(DemoEndToEnd, AStopGivesTheVerdictsThatWaited) {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/presets.json");
  const Json presets = Json::parse(in);
  Json rules;
  for (const Json& p : presets.at("presets"))
    if (p.at("key") == "modbus-rtu") rules = p.at("rules");
  ASSERT_FALSE(rules.is_null());
  const std::vector<velkor::FrameTemplate> templates = velkor::read_parse_rules(rules).templates;

  t::ExeProcess exe(VELKOR_EXE);
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  auto ws = exe.connect();
  ok(ws->call("parser_set_rules", {{"rules", rules}}));
  ok(ws->call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));
  ok(ws->call("hex_clear"));

  std::vector<std::uint8_t> stream;
  std::vector<std::uint64_t> byte_ts;
  std::size_t chunks = 0;
  std::set<std::pair<std::uint64_t, std::uint32_t>> error_rows;
  std::chrono::steady_clock::time_point last_rows{};
  auto take = [&](const std::vector<std::uint8_t>& m) {
    if (m.at(0) == static_cast<std::uint8_t>(velkor::wire::Kind::Rx)) {
      const auto bytes = t::rx_payload(m);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      byte_ts.insert(byte_ts.end(), bytes.size(), velkor::wire::get(m.data(), velkor::wire::rx::ts_first));
      ++chunks;
    } else if (m.at(0) == static_cast<std::uint8_t>(velkor::wire::Kind::Frames)) {
      for (const auto& r : t::decode_frames(m).rows) {
        if (!r.valid) error_rows.emplace(r.seq, r.len);
      }
      last_rows = std::chrono::steady_clock::now();
    }
  };
  ok(ws->call("demo_start"));
  while (chunks < 25) take(ws->next_binary(5s));
  ok(ws->call("demo_stop"));
  const auto stopped = std::chrono::steady_clock::now();
  for (auto until = stopped + 1500ms; std::chrono::steady_clock::now() < until;) {
    try {
      take(ws->next_binary(100ms));
    } catch (const std::exception&) {
    }
  }

  // The stream ended with failed candidates waiting: what the engine holds after the last chunk.
  velkor::ParserEngine engine;
  ASSERT_FALSE(engine.install_rules(velkor::read_parse_rules(rules)));
  std::vector<velkor::FrameRow> scratch;
  engine.feed(stream, 0, 0, scratch);
  ASSERT_TRUE(engine.waiting()) << "the demo stopped with no verdict waiting: the test shows nothing";

  const velkor::test::PlainResult plain = velkor::test::read_plainly(templates, stream, byte_ts);
  std::set<std::pair<std::uint64_t, std::uint32_t>> want;
  for (const auto& r : plain.rows) {
    if (!r.valid) want.emplace(r.seq, static_cast<std::uint32_t>(r.end - r.seq));
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(error_rows, want) << error_rows.size() << " error rows of " << want.size() << " in " << stream.size()
                              << " bytes";
  EXPECT_LT(last_rows - stopped, 1s) << "the rows that waited came late";
}

}  // namespace
