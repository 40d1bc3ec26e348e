#include <gtest/gtest.h>

#include <random>

#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "plain_rules.hpp"

using namespace velkor;

namespace {

// Templates that differ only in discriminators, checksums and fields scan alike and share one
// scan; they, a copy of the engine, and an engine refilling one vector of rows must answer the
// same rows in template order and, once the link is quiet, what the rules read plainly say: the
// same rows and counters as each template's own reading, the failed candidates of one inside the
// valid frames of another being no errors.
TEST(SharedScan, ManyTemplatesAnswerAsEachAlone) {
  std::mt19937 rng(23);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::uint8_t alphabet[] = {0xAA, 0x55, 0x01, 0x02, 0x03, 0x04, 0x00};
  std::size_t rows_seen = 0;
  for (int round = 0; round < 150; ++round) {
    // Two or three boundary settings, each used by several templates.
    std::vector<Boundary> kinds;
    for (int k = 0, n = 1 + pick(3); k < n; ++k) {
      Boundary b;
      b.header_bytes = {alphabet[pick(2)]};
      if (pick(2)) b.header_bytes.push_back(alphabet[2 + pick(3)]);
      b.max_length = 8 + pick(12);
      if (pick(2)) {
        b.mode = BoundaryMode::LengthField;
        b.length_offset = b.header_bytes.size();
        b.length_size = 1;
        b.length_adjust = 2 + pick(3);
      } else {
        b.mode = BoundaryMode::FixedLength;
        b.fixed_length = b.header_bytes.size() + 2 + pick(4);
      }
      kinds.push_back(b);
    }
    ParseRules rules;
    for (int i = 0, n = 2 + pick(10); i < n; ++i) {
      FrameTemplate t;
      t.id = "t" + std::to_string(i);
      t.name = "T" + std::to_string(i);
      t.color = "#000000";
      t.enabled = pick(6) != 0;
      t.boundary = kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
      const std::uint64_t h = t.boundary.header_bytes.size();
      if (pick(4)) t.boundary.discs.push_back({h + 1, {alphabet[2 + pick(4)]}});
      if (pick(2)) t.checksum = ChecksumCfg{"sum8", 0, -1, "little"};
      FieldDef f;
      f.id = "f" + std::to_string(i);
      f.name = "F";
      f.role = "data";
      f.offset = h;
      f.type = FieldType::Uint8;
      t.fields.push_back(f);
      rules.templates.push_back(t);
    }
    ParserEngine all;
    if (all.install_rules(rules)) continue;

    ParserEngine again(all);  // refills one vector of rows chunk after chunk
    std::vector<FrameRow> reused;
    std::vector<std::uint8_t> s(300 + pick(300));
    for (auto& x : s) x = alphabet[pick(7)];
    std::vector<std::string> got;
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t n = std::min<std::size_t>(s.size() - at, 1 + pick(40));
      const auto chunk = std::span(s).subspan(at, n);
      std::vector<FrameRow> rows;
      all.feed(chunk, at, 7, rows);
      again.refill(chunk, at, 7, reused);
      ASSERT_EQ(reused.size(), rows.size()) << "round " << round;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(test::row_text(reused[r]), test::row_text(rows[r])) << "round " << round;
        got.push_back(test::row_text(rows[r]));
      }
      rows_seen += rows.size();
      at += n;
      if (pick(8) == 0) all = ParserEngine(all);  // a copy goes on from the same states
    }
    std::vector<FrameRow> last;
    all.settle(last);
    for (const FrameRow& r : last) got.push_back(test::row_text(r));
    std::vector<std::uint64_t> ts(s.size(), 7);
    const test::PlainResult want = test::read_plainly(rules.templates, s, ts);
    std::vector<std::string> want_rows;
    for (const auto& r : want.rows) want_rows.push_back(r.text);
    std::sort(got.begin(), got.end());
    std::sort(want_rows.begin(), want_rows.end());
    ASSERT_EQ(got, want_rows) << "round " << round;
    ASSERT_EQ(all.total(), want.total);
    ASSERT_EQ(all.errors(), want.errors);
    ASSERT_EQ(all.dropped(), want.dropped);
  }
  EXPECT_GT(rows_seen, 1000u);
}

// A vector of rows refilled chunk after chunk is written over by rows of other templates:
// text fields, csv items whose count varies, fields past a short frame's end. Each refill must
// answer exactly what a fresh vector answers.
TEST(SharedScan, RefilledRowsAnswerAsFreshOnes) {
  const auto boundary = [](char header) {
    return std::string(R"({"mode":"footer","headerBytes":[)") + std::to_string(int(header)) +
           R"(],"footerBytes":[10],"maxLength":40})";
  };
  const auto tpl = [&](std::string_view id, char header, std::string_view fields) {
    return std::string(R"({"id":")") + std::string(id) + R"(","name":"N","color":"c","enabled":true,"boundary":)" +
           boundary(header) + R"(,"fields":)" + std::string(fields) + "}";
  };
  const std::string a = tpl("a", 'A', R"([{"id":"t","name":"T","role":"data","offset":1,"type":"ascii","size":3},
      {"id":"u","name":"U","role":"data","offset":4,"type":"uint16"},{"id":"w","name":"W","role":"data","offset":6,"type":"uint32"}])");
  const std::string b = tpl("b", 'B', R"([{"id":"c","name":"C","role":"data","offset":1,"type":"csv","csvType":"int16"},
      {"id":"k","name":"K","role":"data","offset":1,"type":"uint8"}])");
  const std::string c =
      tpl("c", 'C', R"([{"id":"s","name":"S","role":"data","offset":1,"type":"int16","scale":0.5,"offsetValue":3}])");
  ParserEngine fresh = test::engine_of({a, b, c});
  ParserEngine again(fresh);

  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::uint8_t> s;
  for (int k = 0; k < 3000; ++k) {
    const int which = pick(3);
    s.push_back(static_cast<std::uint8_t>("ABC"[which]));
    for (int i = 0, n = pick(12); i < n; ++i) {
      if (which == 1) {
        const std::string item = std::to_string(pick(300) - 150) + (pick(3) ? "," : "");
        s.insert(s.end(), item.begin(), item.end());
      } else {
        s.push_back(static_cast<std::uint8_t>(pick(4) == 0 ? 0xE4 : 0x20 + pick(90)));
      }
    }
    s.push_back('\n');
  }
  std::vector<FrameRow> reused;
  std::size_t rows_seen = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = std::min<std::size_t>(s.size() - at, 1 + pick(200));
    const auto chunk = std::span(s).subspan(at, n);
    std::vector<FrameRow> want;
    fresh.feed(chunk, at, 9, want);
    again.refill(chunk, at, 9, reused);
    ASSERT_EQ(reused.size(), want.size()) << "at " << at;
    for (std::size_t r = 0; r < want.size(); ++r)
      ASSERT_EQ(test::row_text(reused[r]), test::row_text(want[r])) << "at " << at;
    rows_seen += want.size();
    at += n;
  }
  EXPECT_EQ(again.total(), fresh.total());
  EXPECT_GT(rows_seen, 2000u);
}

}  // namespace
