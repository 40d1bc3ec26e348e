/*
 * Checks ParserEngine against ref_scan() on random templates and streams. The reference reads a
 * stream in one piece while the engine gets it in chunks, and both must give the same rows,
 * dropped count and leftover bytes. The first test varies the boundary modes; the second builds
 * frames with correct checksums and also checks that none goes missing. Seeds are fixed, so a
 * failing round can be repeated by its number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "parser/checksum.hpp"
#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "reference_scan.hpp"

using namespace velkor;

namespace {

// ref_scan() returns at once for a template that is not enabled, so a comparison would have
// nothing to show without this flag.
FrameTemplate enabled_template() {
  FrameTemplate t;
  t.id = "t";
  t.name = "T";
  t.enabled = true;
  return t;
}

// Random templates of every mode (valid ones only) against random streams built from their own
// header, footer and discriminator bytes: the engine and the literal reading agree on every frame
// and on the dropped count, for every chunking.
TEST(ReferenceScan, EngineAgreesWithTheLiteralRules) {
  std::mt19937 rng(11);
  // Gives 0 to n - 1; n must not be 0. Adding, removing or moving a call changes every later draw,
  // and so the templates and streams of later rounds.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::uint8_t alphabet[] = {0xAA, 0x55, 0x0D, 0x0A, 0x01, 0x02, 0x03, 0x00, 0xFF};
  int templates_tried = 0;
  std::size_t frames_seen = 0;
  for (int round = 0; round < 600; ++round) {
    FrameTemplate t = enabled_template();
    Boundary& b = t.boundary;
    // With h 0 the template has no header, and any byte may open a frame.
    const int h = pick(4);
    for (int k = 0; k < h; ++k) b.header_bytes.push_back(alphabet[pick(5)]);
    b.max_length = 2 + pick(20);
    switch (pick(3)) {
      case 0:
        b.mode = BoundaryMode::Footer;
        b.footer_bytes = std::vector<std::uint8_t>{};
        for (int k = 0, n = 1 + pick(2); k < n; ++k) b.footer_bytes->push_back(alphabet[pick(5)]);
        break;
      case 1:
        b.mode = BoundaryMode::FixedLength;
        // May come out above max_length, or 0 without a header. Such a template is tried only if
        // install_rules() accepts it.
        b.fixed_length = h + pick(6);
        break;
      default:
        b.mode = BoundaryMode::LengthField;
        b.length_offset = h + pick(2);
        b.length_size = 1 + pick(2);
        b.length_endian = pick(2) ? "big" : "little";
        b.length_adjust = pick(9) - 4;
        break;
    }
    if (pick(3) == 0) b.discs.push_back({static_cast<std::uint64_t>(h + pick(3)), {alphabet[pick(9)]}});
    // a checksum that passes now and then on these streams
    if (pick(2)) t.checksum = ChecksumCfg{pick(2) ? "sum8" : "xor8", pick(2), -1, "little"};
    ParseRules r;
    r.templates.push_back(t);
    ParserEngine e;
    // A true result means the rules were refused. The count of templates tried, checked at the
    // end, keeps the test from passing with hardly any left.
    if (e.install_rules(r)) continue;
    ++templates_tried;

    std::vector<std::uint8_t> s(200 + pick(200));
    // One byte in four is a small number from h to h + 7, so that length fields often give a
    // length that fits max_length.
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
      // at is the stream offset of the chunk's first byte. Row positions depend on it, as seq is
      // compared with the reference's frame start.
      e.feed(std::span(s).subspan(at, n), at, 1, rows);
      for (auto& row : rows) got.push_back({row.seq, row.bytes, row.valid});
      at += n;
    }
    ASSERT_EQ(got, ref_frames) << "round " << round;
    ASSERT_EQ(e.dropped(), ref_dropped) << "round " << round;
    ASSERT_EQ(e.total(), ref_frames.size());
    ASSERT_EQ(e.errors(), static_cast<std::uint64_t>(std::count_if(ref_frames.begin(), ref_frames.end(),
                                                                   [](const test::RefFrame& f) { return !f.valid; })));
    frames_seen += ref_frames.size();
    // The bytes kept for later must agree too, or a difference could stay hidden until more input
    // came.
    ASSERT_EQ(e.states()[0].buf, ref_state.buf) << "round " << round;
  }
  EXPECT_GT(templates_tried, 300);
  EXPECT_GT(frames_seen, 2000u);
}

// Length-field templates with a checksum, on streams of valid frames whose data is full of header
// bytes, mixed with damaged and cut-off frames and stray bytes. The engine agrees with the literal
// reading however the stream is split, and every valid frame sent is reported, unless a row that
// passed its check by chance covers it.
TEST(ReferenceScan, NoFramePassingItsCheckIsLost) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::uint8_t alphabet[] = {0xAA, 0x55, 0x01, 0x00, 0xFF};
  const char* algos[] = {"sum8", "xor8", "sumadd", "crc16_modbus"};
  std::size_t sent = 0, found = 0, covered = 0;
  for (int round = 0; round < 200; ++round) {
    FrameTemplate t = enabled_template();
    Boundary& b = t.boundary;
    const int h = 1 + pick(2);
    for (int k = 0; k < h; ++k) b.header_bytes.push_back(alphabet[pick(2)]);
    b.mode = BoundaryMode::LengthField;
    b.length_offset = h;
    b.max_length = 40;
    b.length_adjust = pick(3) - 1;
    const char* algo = algos[pick(4)];
    const int w = static_cast<int>(checksum_width(algo));
    t.checksum = ChecksumCfg{algo, 0, -w, "little"};
    ParseRules rules;
    rules.templates.push_back(t);

    auto frame = [&] {
      std::vector<std::uint8_t> f = b.header_bytes;
      const int n = pick(12);
      // The reader adds length_adjust to this byte to get the whole length, so it is subtracted
      // here. With h 1, n 5, w 1 and adjust 1 the frame has 8 bytes and the byte holds 7.
      f.push_back(static_cast<std::uint8_t>(h + 1 + n + w - *b.length_adjust));
      for (int k = 0; k < n; ++k) f.push_back(alphabet[pick(5)]);
      const std::uint32_t sum = compute_checksum(algo, f);
      for (int k = 0; k < w; ++k) f.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
      return f;
    };
    std::vector<std::uint8_t> s;
    std::vector<std::pair<std::uint64_t, std::size_t>> good;  // offset and length of each valid frame
    while (s.size() < 300) {
      std::vector<std::uint8_t> f = frame();
      switch (pick(6)) {
        case 0:
          // Flips one bit of any byte, header, length and checksum included, so the frame always
          // differs from the one built.
          f[static_cast<std::size_t>(pick(static_cast<int>(f.size())))] ^= 0x10;
          break;  // damaged
        case 1:
          // Keeps at least one byte and loses at least one: the shortest frame has three, so
          // pick() gets 2 or more.
          f.resize(static_cast<std::size_t>(1 + pick(static_cast<int>(f.size()) - 1)));
          break;  // cut off
        case 2:
          f.assign(static_cast<std::size_t>(1 + pick(4)), alphabet[pick(5)]);
          break;  // stray bytes
        default:
          // Noted before the frame is appended, while s.size() is still its offset.
          good.emplace_back(s.size(), f.size());
          break;
      }
      s.insert(s.end(), f.begin(), f.end());
    }
    s.insert(s.end(), 2 * *b.max_length, 0x01);  // no header byte: every open frame is decided

    test::RefState ref_state;
    std::uint64_t ref_dropped = 0;
    std::vector<test::RefFrame> ref;
    test::ref_scan(t, ref_state, s, 0, ref_dropped, ref);
    // Feeds the stream to a fresh engine, either byte by byte or in two chunks split at cut; a cut
    // of 0 or s.size() gives a single chunk.
    auto run = [&](std::size_t cut, bool bytewise) {
      ParserEngine e;
      EXPECT_FALSE(e.install_rules(rules));
      std::vector<test::RefFrame> got;
      std::size_t at = 0;
      while (at < s.size()) {
        const std::size_t n = bytewise ? 1 : at < cut ? cut - at : s.size() - at;
        std::vector<FrameRow> rows;
        e.feed(std::span(s).subspan(at, n), at, 1, rows);
        for (auto& row : rows) got.push_back({row.seq, row.bytes, row.valid});
        at += n;
      }
      EXPECT_EQ(got, ref) << "round " << round << " cut " << cut << (bytewise ? " byte by byte" : "");
      EXPECT_EQ(e.dropped(), ref_dropped) << "round " << round << " cut " << cut;
      EXPECT_EQ(e.states()[0].buf, ref_state.buf) << "round " << round << " cut " << cut;
    };
    run(s.size(), true);
    // The first 20 rounds try every split point; later ones move on by 1 to 60 bytes to save time.
    for (std::size_t cut = 0; cut <= s.size(); cut += round < 20 ? 1 : 1 + static_cast<std::size_t>(pick(60)))
      run(cut, false);
    // The EXPECTs in run() do not end the test, so it stops here after the first round that
    // disagrees.
    if (HasFailure()) return;

    // Looking in ref is enough, since every run above gave the same rows.
    for (const auto& [at, len] : good) {
      ++sent;
      const bool seen = std::any_of(ref.begin(), ref.end(), [&](const test::RefFrame& f) {
        return f.valid && f.seq == at && f.bytes.size() == len;
      });
      // True if the two byte ranges share a byte: a frame at 100 of length 8 and a row at 104 of
      // length 10 do, as 104 < 108 and 100 < 114. Error rows do not count, so they cannot excuse a
      // lost frame.
      const bool under = std::any_of(ref.begin(), ref.end(), [&](const test::RefFrame& f) {
        return f.valid && f.seq < at + len && at < f.seq + f.bytes.size();
      });
      if (seen)
        ++found;
      else if (under)
        ++covered;
      else
        ADD_FAILURE() << "round " << round << ": the valid frame at " << at << " is lost";
    }
  }
  EXPECT_GT(sent, 3000u);
  // Limits how many frames may be put down to chance passes.
  EXPECT_GT(found, sent * 95 / 100);
  std::printf("valid frames sent %zu, found %zu, covered by a chance pass %zu\n", sent, found, covered);
}

}  // namespace
