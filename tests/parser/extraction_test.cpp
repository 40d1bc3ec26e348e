/*
 * Feeds hand-made byte streams to ParserEngine and checks the rows and counters that come back,
 * with templates written as JSON text and streams as hex or ascii. The first tests fix where
 * frames start and end under the three boundary modes, what a checksum changes, and what is held
 * between chunks. The last test needs no hand-written result: it compares the outcome of one big
 * chunk with that of the same bytes split at many places. Positions are offsets in the whole
 * stream, so a stream fed in parts must pass each chunk's start offset.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "parser/engine.hpp"
#include "parser_support.hpp"

using namespace velkor;
using test::ascii;
using test::hex;

namespace {

// Builds the JSON of one enabled template by plain joining, with no escaping. `boundary` is a
// complete JSON object, and `extra` goes in right behind it, so it must be empty or begin with a
// comma, as in `,"checksum":{...}`. Templates that share an engine pass their own `id` so that
// their rows can be told apart.
std::string t(std::string_view boundary, std::string_view extra = "", std::string_view id = "t") {
  return std::string(R"({"id":")") + std::string(id) + R"(","name":"N","color":"c","enabled":true,"boundary":)" +
         std::string(boundary) + std::string(extra) + "}";
}

// What one scan gave, copied out of the engine so that it outlives it. `frames` and `seqs` run in
// parallel: entry i of both comes from the same row.
struct Scan {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint64_t> seqs;
  // These have no initial value; scan() sets them once the feed is over.
  std::uint64_t total, errors, dropped;
};

// Runs the whole stream through a new engine as a single chunk starting at offset 0. Bytes of a
// frame still open at the end show up neither in `frames` nor in `dropped`.
Scan scan(std::string_view tpl_json, const std::vector<std::uint8_t>& bytes) {
  ParserEngine e = test::engine_of({tpl_json});
  Scan s;
  for (const auto& r : test::feed(e, bytes)) {
    s.frames.push_back(r.bytes);
    s.seqs.push_back(r.seq);
  }
  s.total = e.total();
  s.errors = e.errors();
  s.dropped = e.dropped();
  return s;
}

using Frames = std::vector<std::vector<std::uint8_t>>;

// One template without a checksum per case, so a row here means a frame that was cut and whose
// discriminators hit. Length cases add lengthAdjust to the value read: 05 with -9 gives -4, which
// is dropped as soon as the length byte is in, together with the header, hence 2.
TEST(Extraction, Boundaries) {
  struct Case {
    const char* what;
    std::string tpl;
    const char* stream;
    // Whole frames, header and footer included.
    Frames frames;
    // Offset of the first byte of each frame. In AA 55 AA 55 01 AA 55 with a two-byte frame, the
    // stray 01 at offset 4 is cut, so the third frame starts at 5 and not at 4.
    std::vector<std::uint64_t> seqs;
    // Bytes given up while searching or when a frame fails its limits. A discriminator miss adds
    // nothing: in AA 02 AA 01 05 06 the first four bytes are cut as a frame and vanish uncounted,
    // and just 05 and 06 make the 2.
    std::uint64_t dropped;
  } cases[] = {
      {"header sync drops one byte",
       t(R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":3})"),
       "AA AA 55 01",
       {hex("AA 55 01")},
       {1},
       1},
      {"no header byte after the first position: all cut",
       t(R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":3})"),
       "AA 00 55",
       {},
       {},
       3},
      {"a footer byte right after a frame opens the next",
       t(R"({"mode":"footer","footerBytes":[10]})"),
       "61 62 0A 0A 63 64 0A",
       {hex("61 62 0A"), hex("0A 63 64 0A")},
       {0, 3},
       0},
      {"fixed length equal to the header completes on the header",
       t(R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":2})"),
       "AA 55 AA 55 01 AA 55",
       {hex("AA 55"), hex("AA 55"), hex("AA 55")},
       {0, 2, 5},
       1},
      {"fixed length 1 without header: every byte a frame",
       t(R"({"mode":"fixedLength","fixedLength":1})"),
       "01 02 03",
       {hex("01"), hex("02"), hex("03")},
       {0, 1, 2},
       0},
      {"footer ending exactly at maxLength is complete",
       t(R"({"mode":"footer","footerBytes":[10],"maxLength":4})"),
       "61 62 63 0A",
       {hex("61 62 63 0A")},
       {0},
       0},
      {"maxLength reached without footer drops all",
       t(R"({"mode":"footer","footerBytes":[10],"maxLength":4})"),
       "61 62 63 64 0A",
       {},
       {},
       4},
      // the lone 0A after the dropped frame opens a frame of its own, left open
      {"footer mode re-syncs on a new header",
       t(R"({"mode":"footer","headerBytes":[170],"footerBytes":[13]})"),
       "AA 01 02 AA 03 0D",
       {hex("AA 03 0D")},
       {3},
       3},
      {"length field re-syncs while short of its length",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"lengthAdjust":0})"),
       "AA 05 01 AA 03 02",
       {hex("AA 03 02")},
       {3},
       3},
      {"fixed length ignores a header inside the frame",
       t(R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":4})"),
       "AA 01 AA 02",
       {hex("AA 01 AA 02")},
       {0},
       0},
      {"length 0 drops at once",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1})"),
       "AA 00",
       {},
       {},
       2},
      {"negative length drops at once",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"lengthAdjust":-9})"),
       "AA 05",
       {},
       {},
       2},
      {"length above maxLength drops at once",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"maxLength":8})"),
       "AA 09",
       {},
       {},
       2},
      {"length below the bytes held drops",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":2})"),
       "AA 00 01",
       {},
       {},
       3},
      {"two-byte big-endian length",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"lengthSize":2,"lengthEndian":"big"})"),
       "AA 00 05 01 02",
       {hex("AA 00 05 01 02")},
       {0},
       0},
      {"two-byte little-endian length",
       t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"lengthSize":2})"),
       "AA 05 00 01 02",
       {hex("AA 05 00 01 02")},
       {0},
       0},
      {"a discriminator miss moves no counter and is not searched again",
       t(R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":4,"discs":[{"offset":1,"value":[1]}]})"),
       "AA 02 AA 01 05 06",
       {},
       {},
       2},
      {"boundary discriminator",
       t(R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":3,"discOffset":2,"discValue":[7]})"),
       "AA 01 07 AA 01 08",
       {hex("AA 01 07")},
       {0},
       0},
      {"field discriminator out of the frame is a miss",
       t(R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":2})",
         R"(,"fields":[{"id":"f","name":"F","role":"addr","offset":1,"type":"u","disc":[1,2]}])"),
       "AA 01",
       {},
       {},
       0},
  };
  for (const auto& c : cases) {
    const Scan s = scan(c.tpl, hex(c.stream));
    EXPECT_EQ(s.frames, c.frames) << c.what;
    EXPECT_EQ(s.seqs, c.seqs) << c.what;
    EXPECT_EQ(s.dropped, c.dropped) << c.what;
    // The total counts rows, so a frame refused by its discriminators must be missing here too.
    EXPECT_EQ(s.total, c.frames.size()) << c.what;
  }
}

// Header 55 and footer 0A arrive in later chunks than the AA and 0D they belong to, so matching
// has to work across chunk borders. Each start offset continues the last chunk: 100 plus 3 bytes
// is 103, then 105, then 107.
TEST(Extraction, FramesSpanChunks) {
  ParserEngine e = test::engine_of({t(R"({"mode":"footer","headerBytes":[170,85],"footerBytes":[13,10]})")});
  std::vector<FrameRow> rows;
  e.feed(hex("00 00 AA"), 100, 1, rows);
  e.feed(hex("55 01"), 103, 2, rows);
  e.feed(hex("02 0D"), 105, 3, rows);
  EXPECT_TRUE(rows.empty());
  e.feed(hex("0A FF"), 107, 4, rows);
  ASSERT_EQ(rows.size(), 1u);
  // The two leading 00 take offsets 100 and 101, so the frame begins at 102, in the first chunk.
  EXPECT_EQ(rows[0].seq, 102u);
  // The time is that of the chunk bringing the last byte (4), not of the one where the frame began
  // (1).
  EXPECT_EQ(rows[0].ts_ms, 4u);
  EXPECT_EQ(rows[0].bytes, hex("AA 55 01 02 0D 0A"));
  // The two 00 before the header. The FF behind the frame is not counted yet.
  EXPECT_EQ(e.dropped(), 2u);
}

TEST(Extraction, DisabledTemplateScansNothing) {
  // Written out in full because t() sets enabled to true.
  ParserEngine e = test::engine_of(
      {R"({"id":"t","name":"N","color":"c","enabled":false,"boundary":{"mode":"footer","footerBytes":[10]}})"});
  EXPECT_TRUE(test::feed(e, ascii("ab\ncd")).empty());
  EXPECT_TRUE(e.states()[0].buf.empty());
  EXPECT_FALSE(e.states()[0].in_frame);
  EXPECT_EQ(e.dropped(), 0u);
}

TEST(Extraction, TemplatesSharingAHeaderTakeTheirOwnFrames) {
  // All three cut the same frames at 0, 3 and 6; the second byte decides who reports them. 51h is
  // 81 and belongs to "a", 52h is 82 and belongs to "b", while "any" has no discriminator and
  // takes all three, also the 53h frame the others refuse. That makes 1 + 1 + 3 = 5 rows: a frame
  // taken by one template stays available to the next.
  ParserEngine e = test::engine_of({
      t(R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":3})",
        R"(,"fields":[{"id":"k","name":"K","role":"id","offset":1,"type":"uint8","disc":[81]}])", "a"),
      t(R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":3})",
        R"(,"fields":[{"id":"k","name":"K","role":"id","offset":1,"type":"uint8","disc":[82]}])", "b"),
      t(R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":3})", "", "any"),
  });
  auto rows = test::feed(e, hex("55 51 01 55 52 02 55 53 03"));
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& r : rows) got.emplace_back(r.tpl_id, r.seq);
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"a", 0}, {"b", 3}, {"any", 0}, {"any", 3}, {"any", 6}};
  EXPECT_EQ(got, want);  // grouped by template, stream order within each
  EXPECT_EQ(e.total(), 5u);
}

TEST(Extraction, ChecksumFailureMakesAnInvalidRow) {
  // coverageEnd -1 leaves the last byte, the checksum itself, out of the sum: 55h + 01h + 02h =
  // 58h. The first frame ends in 58 and passes, the second ends in 00 and fails.
  ParserEngine e = test::engine_of({t(
      R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":4})",
      R"(,"checksum":{"algo":"sum8","coverageEnd":-1},"fields":[{"id":"f","name":"F","role":"data","offset":1,"type":"uint8"}])")});
  auto rows = test::feed(e, hex("55 01 02 58 55 01 02 00"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].valid);
  EXPECT_EQ(rows[0].fields.size(), 1u);
  EXPECT_FALSE(rows[1].valid);
  EXPECT_EQ(rows[1].error, "校验失败(计算58h ≠ 帧内00h)");
  // A failed row keeps its raw bytes but carries no decoded fields, since their values could not
  // be relied on.
  EXPECT_TRUE(rows[1].fields.empty());
  EXPECT_EQ(rows[1].bytes, hex("55 01 02 00"));
  // Failed rows are part of the total, so total minus errors gives the valid ones.
  EXPECT_EQ(e.total(), 2u);
  EXPECT_EQ(e.errors(), 1u);
}

// With a checksum, every header opens a candidate and the checksum decides: a frame is not cut
// short by a copy of its header, a candidate that fails gives way to a valid one overlapping it,
// and a valid frame is reported with the chunk that completes it, whatever earlier candidate
// still waits for bytes. However the stream is split, the rows and counters are the same.
TEST(Extraction, ChecksumDecidesWhereAFrameEnds) {
  // sum8 keeps the low byte of the sum. For AA 04 AA 58 the length is 4 and AA + 04 + AA = 158h,
  // so 58 matches and the inner AA is data. The shortest frame used below is AA 03 AD, as AA + 03
  // = AD. maxLength 16 makes a header copy read as a length (AAh = 170) impossible at once.
  const std::string length = t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1,"maxLength":16})",
                               R"(,"checksum":{"algo":"sum8","coverageEnd":-1})");
  // an address byte between the header and the length
  const std::string addressed = t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":2,"maxLength":16})",
                                  R"(,"checksum":{"algo":"sum8","coverageEnd":-1})");
  const std::string fixed = t(R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":4})",
                              R"(,"checksum":{"algo":"sum8","coverageEnd":-1})");
  // coverageEnd -2 leaves out both the checksum and the footer behind it: in AA 01 AB 0D the sum
  // covers AA 01.
  const std::string footer = t(R"({"mode":"footer","headerBytes":[170],"footerBytes":[13],"maxLength":8})",
                               R"(,"checksum":{"algo":"sum8","coverageEnd":-2})");
  struct Case {
    const char* what;
    // Refers to one of the four strings above, which many cases share.
    const std::string& tpl;
    const char* stream;
    std::vector<std::pair<std::uint64_t, bool>> rows;  // seq, valid
    std::uint64_t errors, dropped;
  } cases[] = {
      {"a header copy in the data is data", length, "AA 04 AA 58", {{0, true}}, 0, 0},
      {"a frame cut off by the next one is dropped up to it", length, "AA 05 01 AA 03 AD", {{3, true}}, 0, 3},
      {"a failed frame without a frame inside is an error row",
       length,
       "AA 04 01 00 AA 03 AD",
       {{0, false}, {4, true}},
       1,
       0},
      {"a header copy that leads to no valid frame keeps the error row",
       length,
       "AA 05 AA 02 00 AA 03 AD",
       {{0, false}, {5, true}},
       1,
       0},
      {"a damaged frame holding a valid one", length, "AA 07 01 AA 03 AD 00 AA 03 AD", {{3, true}, {7, true}}, 0, 4},
      {"a length too long for a frame, read from a header copy", length, "AA AA 03 AD", {{1, true}}, 0, 1},
      // its own two bytes wait: with 16 bytes it may still be a frame holding both
      {"a header asking for many bytes holds back no frame after it",
       length,
       "AA 10 AA 03 AD AA 03 AD",
       {{2, true}, {5, true}},
       0,
       0},
      {"a header copy before the length does not restart the frame", addressed, "AA AA 04 58", {{0, true}}, 0, 0},
      {"a failed frame overlapping a valid one is no error", length, "AA 06 01 02 AA 03 AD", {{4, true}}, 0, 4},
      {"fixed length: a stray header byte before a frame", fixed, "55 55 01 02 58", {{1, true}}, 0, 1},
      {"fixed length: a damaged frame is an error row",
       fixed,
       "55 01 02 00 55 01 02 58",
       {{0, false}, {4, true}},
       1,
       0},
      {"footer: a header copy in the data is data", footer, "AA 01 AA 02 57 0D", {{0, true}}, 0, 0},
      {"footer: a stray header before a frame", footer, "AA 05 AA 01 AB 0D", {{2, true}}, 0, 2},
      {"footer: no footer within maxLength lets a later frame through",
       footer,
       "AA 01 02 03 AA 01 AB 0D",
       {{4, true}},
       0,
       4},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.stream);
    // Both ends are included, so cut 0 and cut size() feed an empty chunk next to the whole
    // stream. Each cut gets a new engine, as state left from the last one would shift the
    // counters.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      ParserEngine e = test::engine_of({c.tpl});
      auto rows = test::feed(e, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
      // No row may reach past the bytes fed so far.
      for (const auto& r : rows) EXPECT_LE(r.seq + r.len, cut) << c.what;
      // Rows with an index below this came out of the first chunk.
      const std::size_t early = rows.size();
      // Passing `cut` as the start keeps seq an offset in the whole stream, comparable with the
      // case's numbers.
      const auto rest = test::feed(e, {bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end()}, cut);
      rows.insert(rows.end(), rest.begin(), rest.end());
      std::vector<std::pair<std::uint64_t, bool>> got;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        got.emplace_back(rows[k].seq, rows[k].valid);
        // Only valid rows must come at once; a failed candidate may have to wait. In AA 05 01 AA
        // 03 AD the candidate at 0 is complete and wrong after 5 bytes, but the sixth completes
        // the valid frame at 3 that overlaps it, and then it is no error row at all.
        if (rows[k].valid && rows[k].seq + rows[k].len <= cut)
          EXPECT_LT(k, early) << c.what << ": the frame at " << rows[k].seq << " was held back past " << cut;
      }
      // Compares the order of the rows too, which is the order they were reported in.
      EXPECT_EQ(got, c.rows) << c.what << ", split at " << cut;
      EXPECT_EQ(e.errors(), c.errors) << c.what;
      EXPECT_EQ(e.dropped(), c.dropped) << c.what;
    }
  }
  // Without a checksum a header copy still restarts the frame.
  const Scan plain = scan(t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":1})"), hex("AA 04 AA 58"));
  EXPECT_TRUE(plain.frames.empty());
  EXPECT_EQ(plain.dropped, 2u);
}

TEST(Extraction, ClearKeepsTemplatesAndDropsPartialFrames) {
  ParserEngine e = test::engine_of({t(R"({"mode":"footer","footerBytes":[10]})")});
  // Leaves "bc" as an open frame behind the finished "a\n".
  test::feed(e, ascii("a\nbc"));
  e.reset_after_clear();
  EXPECT_EQ(e.total(), 0u);
  EXPECT_TRUE(e.states()[0].buf.empty());
  // Had "bc" survived the clear, the row would read "bcd\n". The offset begins at 0 again, and the
  // template still works without a new install_rules.
  auto rows = test::feed(e, ascii("d\n"), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, ascii("d\n"));
}

// ---- one chunk vs. the same stream split anywhere ----

std::vector<std::string> rule_set() {
  // Templates that compete for the same bytes: AA 55 opens both "footer" and "degenerate", its AA
  // alone opens "length" and its 55 alone "fixed", while "csv" has no header and starts on
  // whatever byte comes. Templates with and without a checksum are mixed, so a failed candidate of
  // one can lie inside a frame of another.
  return {
      t(R"({"mode":"footer","headerBytes":[170,85],"footerBytes":[13,10],"maxLength":40})",
        R"(,"checksum":{"algo":"xor8","coverageStart":2,"coverageEnd":-3},"fields":[{"id":"a","name":"A","role":"data","offset":2,"type":"int16"}])",
        "footer"),
      t(R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":6})",
        R"(,"checksum":{"algo":"sum8","coverageEnd":-1},"fields":[{"id":"k","name":"K","role":"id","offset":1,"type":"uint8","disc":[81]}])",
        "fixed"),
      t(R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":3,"lengthAdjust":6,"maxLength":64})",
        R"(,"checksum":{"algo":"sumadd","coverageEnd":-2},"fields":[{"id":"d","name":"D","role":"data","offset":4,"type":"float32"}])",
        "length"),
      t(R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":2})", "", "degenerate"),
      t(R"({"mode":"footer","footerBytes":[10],"maxLength":30})",
        R"(,"fields":[{"id":"c","name":"C","role":"data","offset":0,"type":"csv","csvType":"int16"}])", "csv"),
      t(R"({"mode":"lengthField","headerBytes":[1,3],"lengthOffset":2,"lengthSize":2,"lengthEndian":"big","lengthAdjust":-1,"maxLength":100})",
        R"(,"checksum":{"algo":"crc16_modbus","coverageEnd":-2})", "modbusish"),
  };
}

// Builds a stream of at least n bytes, the same for the same seed. The last piece is not cut, so
// with n = 400 and a longest piece of 9 bytes the result has at most 408.
std::vector<std::uint8_t> mixed_stream(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  // Lone header and footer bytes are among the pieces so that frames also arise across piece
  // borders, such as AA followed by 55.
  const std::vector<std::vector<std::uint8_t>> pieces = {hex("AA 55 01 02 03 0D 0A"),
                                                         hex("55 51 01 02 03 A9"),
                                                         hex("55 51 01 02 03 00"),
                                                         hex("AA 01 03 02 11 22 5A 92"),
                                                         ascii("1,2,x,-3\n"),
                                                         hex("AA 55"),
                                                         hex("01 03 00 06 09 08"),
                                                         hex("0D 0A"),
                                                         hex("AA"),
                                                         hex("55"),
                                                         hex("0A")};
  // A good frame of the length-field template with a CRC first: its failed candidates elsewhere
  // may all lie inside frames of the other templates.
  std::vector<std::uint8_t> out = hex("01 03 00 08 07 5F 86");
  while (out.size() < n) {
    if (rng() % 3 == 0) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const auto& p = pieces[rng() % pieces.size()];
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

// Everything that must not depend on the split. Rows are kept as full text, so a difference in
// time, offset, fields or error message counts as well as a missing row.
struct Outcome {
  std::map<std::string, std::vector<std::string>> rows;  // per template, sorted
  std::uint64_t total, errors, dropped;
  bool operator==(const Outcome&) const = default;
};

// Feeds `s` cut at the given offsets, which must ascend and not exceed s.size(): the chunk length
// `to - from` is unsigned and would wrap. An offset of 0 or a repeated one just gives an empty
// chunk.
Outcome run(const std::vector<std::uint8_t>& s, const std::vector<std::size_t>& cuts) {
  ParserEngine e;
  ParseRules r;
  for (const auto& j : rule_set()) r.templates.push_back(test::tpl(j));
  EXPECT_FALSE(e.install_rules(r));
  Outcome o;
  std::size_t from = 0;
  auto feed_to = [&](std::size_t to) {
    std::vector<FrameRow> rows;
    // The time is the same 7 for each chunk. A row carries the time of the chunk that completes
    // it, so real times would make the texts differ with the split.
    e.feed(std::span(s).subspan(from, to - from), from, 7, rows);
    for (const auto& row : rows) o.rows[row.tpl_id].push_back(test::row_text(row));
    from = to;
  };
  for (auto c : cuts) feed_to(c);
  feed_to(s.size());
  // The link goes quiet: every verdict is given, whichever chunk it waited for.
  std::vector<FrameRow> rows;
  e.settle(rows);
  for (const auto& row : rows) o.rows[row.tpl_id].push_back(test::row_text(row));
  // Chunking may change when a row is reported, so the order within a template is levelled out
  // before comparing.
  for (auto& [id, list] : o.rows) std::sort(list.begin(), list.end());
  // Read after settle(), since verdicts given there still move the counters.
  o.total = e.total();
  o.errors = e.errors();
  o.dropped = e.dropped();
  return o;
}

TEST(Extraction, SplittingTheStreamChangesNothing) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const auto s = mixed_stream(seed, 400);
    const Outcome whole = run(s, {});
    // Guards the comparisons below: two empty outcomes would be equal and prove nothing.
    ASSERT_GT(whole.total, 10u);
    // Each template must have at least one row, valid or failed, or its rules would go untested
    // here.
    for (const char* id : {"footer", "fixed", "length", "degenerate", "csv", "modbusish"})
      EXPECT_FALSE(whole.rows.count(id) == 0) << "no frame of " << id << " in the stream of seed " << seed;
    // Two chunks, split at each offset, the empty first and last chunk included.
    for (std::size_t k = 0; k <= s.size(); ++k) ASSERT_EQ(run(s, {k}), whole) << "seed " << seed << " split at " << k;
    // Cuts 1 to size() - 1 give chunks of one byte, so state has to be carried over at each step.
    std::vector<std::size_t> every;
    for (std::size_t k = 1; k < s.size(); ++k) every.push_back(k);
    ASSERT_EQ(run(s, every), whole) << "seed " << seed << " byte by byte";
    std::mt19937 rng(seed);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      // Steps of 1 to 40 bytes, starting with a cut at 0, so the first chunk is empty. Seeding
      // from the stream's seed lets a failing round be repeated.
      for (std::size_t k = 0; k < s.size(); k += 1 + rng() % 40) cuts.push_back(k);
      ASSERT_EQ(run(s, cuts), whole) << "seed " << seed << " round " << round;
    }
  }
}

}  // namespace
