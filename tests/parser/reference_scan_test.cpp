#include <gtest/gtest.h>

#include <random>

#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "reference_scan.hpp"

using namespace velkor;

namespace {

// Random templates of every mode (valid ones only) against random streams built from their own
// header, footer and discriminator bytes: the engine and the literal reading agree on every frame
// and on the dropped count, for every chunking.
TEST(ReferenceScan, EngineAgreesWithTheLiteralRules) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::uint8_t alphabet[] = {0xAA, 0x55, 0x0D, 0x0A, 0x01, 0x02, 0x03, 0x00, 0xFF};
  int templates_tried = 0;
  std::size_t frames_seen = 0;
  for (int round = 0; round < 600; ++round) {
    FrameTemplate t;
    t.id = "t";
    t.name = "T";
    t.enabled = true;
    Boundary& b = t.boundary;
    const int h = pick(4);
    for (int k = 0; k < h; ++k) b.header_bytes.push_back(alphabet[pick(5)]);
    b.max_length = 2 + pick(20);
    switch (pick(3)) {
      case 0:
        b.mode = "footer";
        b.footer_bytes = std::vector<std::uint8_t>{};
        for (int k = 0, n = 1 + pick(2); k < n; ++k) b.footer_bytes->push_back(alphabet[pick(5)]);
        break;
      case 1:
        b.mode = "fixedLength";
        b.fixed_length = h + pick(6);
        break;
      default:
        b.mode = "lengthField";
        b.length_offset = h + pick(2);
        b.length_size = 1 + pick(2);
        b.length_endian = pick(2) ? "big" : "little";
        b.length_adjust = pick(9) - 4;
        break;
    }
    if (pick(3) == 0) b.discs.push_back({static_cast<std::uint64_t>(h + pick(3)), {alphabet[pick(9)]}});
    ParseRules r;
    r.templates.push_back(t);
    ParserEngine e;
    if (e.install_rules(r)) continue;
    ++templates_tried;

    std::vector<std::uint8_t> s(200 + pick(200));
    for (auto& x : s) x = pick(4) == 0 ? static_cast<std::uint8_t>(h + pick(8)) : alphabet[pick(9)];

    test::RefState ref_state;
    std::uint64_t ref_dropped = 0;
    std::vector<test::RefFrame> ref_frames;
    test::ref_scan(t, ref_state, s, 0, ref_dropped, ref_frames);

    std::vector<test::RefFrame> got;
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t n = std::min<std::size_t>(s.size() - at, 1 + pick(30));
      std::vector<FrameRow> rows;
      e.feed(std::span(s).subspan(at, n), at, 1, rows);
      for (auto& row : rows) got.push_back({row.seq, row.bytes});
      at += n;
    }
    ASSERT_EQ(got, ref_frames) << "round " << round;
    ASSERT_EQ(e.dropped(), ref_dropped) << "round " << round;
    ASSERT_EQ(e.total(), ref_frames.size());
    frames_seen += ref_frames.size();
    ASSERT_EQ(e.states()[0].buf, ref_state.buf) << "round " << round;
  }
  EXPECT_GT(templates_tried, 300);
  EXPECT_GT(frames_seen, 2000u);
}

}  // namespace
