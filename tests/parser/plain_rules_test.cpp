// The engine against the frame rules read plainly (plain_rules.hpp): several templates at once,
// headers shared and told apart by discriminators, streams that end where their data ends and
// then a quiet link. Row for row (every value, the time of its last byte) and counter for
// counter, however the stream is cut into chunks; every valid frame in the chunk that completes
// it; every error row within a bounded wait, or once the link is quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "parser/checksum.hpp"
#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "plain_rules.hpp"

using namespace velkor;

namespace {

// One engine row cut down to what the tests compare. `tpl` is an index into the rule set, `end` is
// the offset just past the last byte, and `text` is the printed row that is matched against the
// plain reading.
struct Emitted {
  std::size_t tpl;
  std::uint64_t seq, end;
  bool valid;
  std::string text;
  std::size_t chunk;  // index of the chunk it came with; the chunk count for the quiet link's rows
};

// Everything one cutting of a stream produced. The three counters are read after the quiet link's
// rows are out, so they cover the whole stream.
struct EngineRun {
  std::vector<Emitted> rows;  // sorted as the plain reading's
  std::uint64_t total, errors, dropped;
  std::vector<std::uint64_t> chunk_ends;  // stream offset after each chunk
};

// Looks a row's template up by id, since a template's place in the set need not match its id. An
// id found nowhere gives the template count, which sorts behind every real index.
std::size_t index_of(const ParseRules& r, const FrameRow& row) {
  for (std::size_t i = 0; i < r.templates.size(); ++i) {
    if (r.templates[i].id == row.tpl_id.view()) return i;
  }
  return r.templates.size();
}

// Chunk k arrives at time 1000 + k; `cuts` are the offsets where chunks end (the last one the
// stream's end); then the link is quiet.
EngineRun run_engine(const ParseRules& rules, const std::vector<std::uint8_t>& s, const std::vector<std::size_t>& cuts,
                     std::vector<std::uint64_t>& byte_ts) {
  // A fresh engine for each run keeps counters and unfinished candidates of one cutting out of the
  // next.
  ParserEngine e;
  // A refused rule set ends the test here. The random test therefore tries its rules on a probe
  // engine first and skips those that are refused.
  if (e.install_rules(rules)) throw std::runtime_error("rules rejected");
  EngineRun out;
  byte_ts.assign(s.size(), 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const std::size_t to = cuts[k];
    // Each byte remembers the arrival time of its chunk, so the plain reading can date a row by
    // its last byte without knowing about chunks. With cuts {3, 5}, bytes 0 to 2 get 1000 and
    // bytes 3 and 4 get 1001.
    for (std::size_t i = at; i < to; ++i) byte_ts[i] = 1000 + k;
    std::vector<FrameRow> rows;
    // Chunks go in without gaps, each with the stream offset of its first byte, so the `seq` of a
    // row can be compared directly with offsets in `s`.
    e.feed(std::span(s).subspan(at, to - at), at, 1000 + k, rows);
    for (const FrameRow& r : rows)
      out.rows.push_back({index_of(rules, r), r.seq, r.seq + r.len, r.valid, test::row_text(r), k});
    out.chunk_ends.push_back(to);
    at = to;
  }
  std::vector<FrameRow> rows;
  // Rows still held back come out now. They get chunk index `cuts.size()`, one past the last real
  // chunk, so a later check can tell them from rows that came with data.
  e.settle(rows);
  for (const FrameRow& r : rows)
    out.rows.push_back({index_of(rules, r), r.seq, r.seq + r.len, r.valid, test::row_text(r), cuts.size()});
  EXPECT_FALSE(e.waiting());
  // The order in which verdicts fall depends on the cutting. Sorting by template, then start, then
  // end gives one order for every cutting, the one the plain reading uses, so rows can be compared
  // by position.
  std::sort(out.rows.begin(), out.rows.end(), [](const Emitted& a, const Emitted& b) {
    return a.tpl != b.tpl ? a.tpl < b.tpl : a.seq != b.seq ? a.seq < b.seq : a.end < b.end;
  });
  out.total = e.total();
  out.errors = e.errors();
  out.dropped = e.dropped();
  return out;
}

// Name and colour are derived from the id, so they differ between templates and a row that carries
// the wrong template's data shows up in its text. Id "0" gives "T0" and "#0".
FrameTemplate tpl_of(std::string id, Boundary b, std::optional<ChecksumCfg> check) {
  FrameTemplate t;
  t.id = id;
  t.name = "T" + id;
  t.color = "#" + id;
  t.enabled = true;
  t.boundary = std::move(b);
  t.checksum = std::move(check);
  return t;
}

// The cases of a discriminator miss, frames inside frames, bad frames on a link that goes quiet,
// and two protocols on one link.
TEST(PlainRules, FixedCases) {
  // The coverage end counts back from the frame's end: one sum byte and two footer bytes make -3.
  // Without a footer only the sum byte is left out, hence -1 below.
  const std::string sum8_footer = R"(,"checksum":{"algo":"sum8","coverageEnd":-3})";
  const std::string sum8 = R"(,"checksum":{"algo":"sum8","coverageEnd":-1})";
  // Puts one template together as JSON text. `rest` is either empty or starts with its own comma,
  // because it is appended straight after the boundary object.
  auto tpl = [](const std::string& id, const std::string& boundary, const std::string& rest) {
    return R"({"id":")" + id + R"(","name":")" + id + R"(","color":"c","enabled":true,"boundary":)" + boundary + rest +
           "}";
  };
  // An expected row, written with a length instead of an end so that the table can be checked by
  // eye against the hex stream.
  struct Row {
    std::string tpl;
    std::uint64_t seq, len;
    bool valid;
  };
  // In the first case the false header's bytes aa 55 01 add up to 0x100, which vanishes in an
  // eight-bit sum. The frame from offset 0 and the one from offset 3 therefore both end in a
  // matching ac, and only the discriminator at offset 2, 01 instead of 57 (87 decimal), rules the
  // first out.
  struct Case {
    const char* what;
    std::vector<std::string> templates;
    const char* stream;
    // The order matters, since rows are compared by position: templates count in the order of
    // `templates`, not by id. In the case with "vt" and "s6", the "vt" row at 14 therefore stands
    // before the "s6" row at 8.
    std::vector<Row> rows;  // by template, then offset
  } cases[] = {
      {"footer: a false header whose check passes misses its discriminator",
       {tpl("f", R"({"mode":"footer","headerBytes":[170,85],"footerBytes":[13,10],"discOffset":2,"discValue":[87]})",
            sum8_footer)},
       "aa 55 01 aa 55 57 11 45 ac 0d 0a",
       {{"f", 3, 8, true}}},
      {"length field: a false header whose check passes misses its discriminator",
       {tpl("l", R"({"mode":"lengthField","headerBytes":[170,85],"lengthOffset":3,"discOffset":2,"discValue":[87]})",
            sum8)},
       "aa 55 01 0d f3 aa 55 57 08 10 20 30 be",
       {{"l", 5, 8, true}}},
      {"fixed length: a false header whose check passes misses its discriminator",
       {tpl("x", R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":8,"discOffset":2,"discValue":[87]})",
            sum8)},
       "aa 55 01 aa 55 57 cc 22 33 44 bb",
       {{"x", 3, 8, true}}},
      {"a valid frame inside a valid frame: both stand",
       {tpl("m", R"({"mode":"lengthField","headerBytes":[1,3],"lengthOffset":2,"lengthAdjust":5})",
            R"(,"checksum":{"algo":"crc16_modbus","coverageEnd":-2})")},
       "01 03 0a 33 01 03 02 11 22 34 0d 44 55 2d 89",
       {{"m", 0, 15, true}, {"m", 4, 7, true}}},
      {"a bad frame alone on a link that goes quiet",
       {tpl("h", R"({"mode":"fixedLength","fixedLength":4})", sum8)},
       "31 32 33 00",
       {{"h", 0, 4, false}}},
      {"a good frame then a bad one on a link that goes quiet",
       {tpl("h", R"({"mode":"fixedLength","fixedLength":4})", sum8)},
       "31 32 33 96 31 32 33 00",
       {{"h", 0, 4, true}, {"h", 4, 4, false}}},
      {"a short protocol's header inside the frames of a longer one is no error",
       {tpl("vt", R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":8})", sum8),
        tpl("s6", R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":6})", sum8)},
       "aa 55 01 02 03 04 05 0e  55 10 20 30 40 f5  aa 55 07 07 07 07 07 22",
       {{"vt", 0, 8, true}, {"vt", 14, 8, true}, {"s6", 8, 6, true}}},
      {"a text template without header or checksum takes any bytes and excuses no damaged frame",
       {tpl("h", R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":4})", sum8),
        tpl("s6", R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":6})", sum8),
        tpl("txt", R"({"mode":"footer","headerBytes":[],"footerBytes":[10],"maxLength":512})", "")},
       "aa 01 02 ad  55 10 20 30 40 00  aa 01 02 00  31 0a",
       {{"h", 0, 4, true}, {"h", 10, 4, false}, {"s6", 4, 6, false}, {"txt", 0, 16, true}}},
      {"a frame of a header of its own without checksum holds a candidate that lies wholly inside it",
       {tpl("s6", R"({"mode":"fixedLength","headerBytes":[85],"fixedLength":6})", sum8),
        tpl("u", R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":8})", "")},
       "aa 01 55 10 20 30 40 00",
       {{"u", 0, 8, true}}},
      {"a frame without checksum vouches for none of a candidate's bytes beyond its own",
       {tpl("v7",
            R"({"mode":"lengthField","headerBytes":[170],"lengthOffset":3,"lengthAdjust":6,"discOffset":2,"discValue":[12]})",
            R"(,"checksum":{"algo":"sumadd","coverageEnd":-2})"),
        tpl("aa", R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":6})", ""),
        tpl("aa55", R"({"mode":"fixedLength","headerBytes":[170,85],"fixedLength":8})", "")},
       "aa 55 89 02 52 37  aa ff 0c 07 f8 de 85 47 1f 7c f2 fb 20",
       {{"v7", 6, 13, false}, {"aa", 0, 6, true}, {"aa", 6, 6, true}, {"aa55", 0, 8, true}}},
      {"two templates on one frame from its first byte: the unchecked one's frame excuses no failed check",
       {tpl("a", R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":3})", sum8),
        tpl("b", R"({"mode":"fixedLength","headerBytes":[170],"fixedLength":3})", "")},
       "aa 01 00",
       {{"a", 0, 3, false}, {"b", 0, 3, true}}},
  };
  for (const Case& c : cases) {
    ParseRules rules;
    for (const auto& t : c.templates) rules.templates.push_back(test::tpl(t));
    const auto s = test::hex(c.stream);
    // Two extremes: the stream as a single chunk, and one byte per chunk, where every candidate
    // has to survive across calls. Both must give the same rows.
    std::vector<std::vector<std::size_t>> cuttings = {{s.size()}};
    std::vector<std::size_t> each;
    for (std::size_t k = 1; k <= s.size(); ++k) each.push_back(k);
    cuttings.push_back(each);
    for (const auto& cuts : cuttings) {
      std::vector<std::uint64_t> ts;
      const EngineRun got = run_engine(rules, s, cuts, ts);
      std::vector<Row> rows;
      // Turns the exclusive end back into a length, to match the table.
      for (const Emitted& r : got.rows) rows.push_back({rules.templates[r.tpl].id, r.seq, r.end - r.seq, r.valid});
      // Stops before the loop below if the counts differ, since it indexes both lists with the
      // same `k`.
      ASSERT_EQ(rows.size(), c.rows.size()) << c.what << (cuts.size() > 1 ? ", byte by byte" : "");
      for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].tpl, c.rows[k].tpl) << c.what;
        EXPECT_EQ(rows[k].seq, c.rows[k].seq) << c.what;
        EXPECT_EQ(rows[k].len, c.rows[k].len) << c.what;
        EXPECT_EQ(rows[k].valid, c.rows[k].valid) << c.what;
      }
      // The plain reading is held against the same result, so a case checks the engine against the
      // table and also the table against the plain rules. It is redone for each cutting because
      // the byte times in `ts` change with the chunks.
      const auto plain = test::read_plainly(rules.templates, s, ts);
      ASSERT_EQ(plain.rows.size(), got.rows.size()) << c.what;
      for (std::size_t k = 0; k < got.rows.size(); ++k) EXPECT_EQ(got.rows[k].text, plain.rows[k].text) << c.what;
      EXPECT_EQ(got.errors, plain.errors) << c.what;
      EXPECT_EQ(got.dropped, plain.dropped) << c.what;
    }
  }
}

// Random templates of every mode, several at once with shared headers and discriminators, and
// streams of their frames (good, damaged, cut off), false headers and stray bytes.
TEST(PlainRules, EngineMatchesThePlainReading) {
  // The fixed seed makes every run draw the same templates and streams, so a round number in a
  // failure message can be found again. One `pick` more or less changes everything drawn after it.
  std::mt19937 rng(55);
  // Gives 0 to n - 1; n must be above zero because of the modulo.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Chosen to collide: AA begins AA 55, 55 is its second byte, and the empty header lets a
  // candidate start at any byte.
  const std::vector<std::vector<std::uint8_t>> headers = {{0xAA, 0x55}, {0xAA}, {0x55}, {0x01, 0x03}, {}};
  // Contains the header and footer bytes, so random payloads often hold false headers and early
  // footers. The first four entries also serve as discriminator values.
  const std::uint8_t alphabet[] = {0xAA, 0x55, 0x01, 0x03, 0x0D, 0x0A, 0x02, 0x00, 0x07};
  const char* algos[] = {"sum8", "xor8", "crc16_modbus", "none"};
  // These totals only feed the line printed at the end, which shows how much the random rounds
  // covered.
  std::size_t streams = 0, rows_seen = 0, errors_seen = 0, templates_seen = 0;
  for (int round = 0; round < 400; ++round) {
    ParseRules rules;
    const int count = 1 + pick(4);
    for (int k = 0; k < count; ++k) {
      Boundary b;
      b.header_bytes = headers[static_cast<std::size_t>(pick(static_cast<int>(headers.size())))];
      const std::uint64_t h = b.header_bytes.size();
      b.max_length = 12 + pick(20);
      switch (pick(3)) {
        case 0:
          b.mode = BoundaryMode::Footer;
          // The short footer is the tail of the long one, so templates with different footers can
          // end on the same byte.
          b.footer_bytes = pick(2) ? std::vector<std::uint8_t>{0x0D, 0x0A} : std::vector<std::uint8_t>{0x0A};
          break;
        case 1:
          b.mode = BoundaryMode::FixedLength;
          // At least three bytes follow the header, which leaves room for a two-byte checksum and
          // one byte of data.
          b.fixed_length = h + 3 + pick(6);
          break;
        default:
          b.mode = BoundaryMode::LengthField;
          // The length byte comes right behind the header or one byte later.
          b.length_offset = h + pick(2);
          b.length_size = 1;
          // From -2 to 2, so the length field may count more or fewer bytes than the frame has.
          b.length_adjust = pick(5) - 2;
          break;
      }
      if (pick(2)) {
        // Keeps the discriminator behind the header and, in length-field mode, behind the length
        // byte too. With a two-byte header the length sits at 2 or 3 and the discriminator at 4 or
        // 5, so the two never share a byte.
        b.disc_offset = std::max<std::uint64_t>(h, 0) + (b.mode == BoundaryMode::LengthField ? 2 : 0) + pick(2);
        b.disc_value = std::vector<std::uint8_t>{alphabet[pick(4)]};
      }
      const char* algo = algos[pick(4)];
      // "none" has no sum, but a width of one is assumed so that the tail below is still set.
      const std::int32_t w = std::string(algo) == "none" ? 1 : static_cast<std::int32_t>(checksum_width(algo));
      // The bytes from the start of the sum to the frame's end. A crc16 before the footer 0D 0A
      // gives 2 + 2 = 4 and so a coverage end of -4.
      const std::int32_t tail =
          w + (b.mode == BoundaryMode::Footer ? static_cast<std::int32_t>(b.footer_bytes->size()) : 0);
      std::optional<ChecksumCfg> check;
      // "none" turns up in two forms, as a configuration that names it and as no configuration at
      // all.
      if (std::string(algo) != "none" || pick(2)) check = ChecksumCfg{algo, 0, -tail, "little"};
      // Without a header every byte opens a candidate: checksums of two bytes then keep chance passes rare.
      if (h == 0 && check && w < 2) check->algo = "crc16_modbus", check->coverage_end = -tail - 1;
      FrameTemplate t = tpl_of(std::to_string(k), b, check);
      FieldDef f;
      f.id = "v";
      f.name = "V";
      f.role = "data";
      // The field starts right behind the header, so in length-field mode it may read the length
      // byte itself.
      f.offset = h;
      f.type = pick(2) ? FieldType::Uint8 : FieldType::Int16;
      t.fields.push_back(f);
      // About one template in eight is switched off. Frames are still built for it below, so the
      // stream holds bytes shaped for a template that is not enabled.
      t.enabled = pick(8) != 0;
      rules.templates.push_back(t);
    }
    if (round % 2) {
      // A text template beside them: no header, no checksum, a line ends at 0A.
      Boundary b;
      b.mode = BoundaryMode::Footer;
      b.footer_bytes = std::vector<std::uint8_t>{0x0A};
      b.max_length = 512;
      FrameTemplate t = tpl_of("text", b, std::nullopt);
      FieldDef f;
      f.id = "v";
      f.name = "V";
      f.role = "data";
      f.offset = 0;
      f.type = FieldType::Uint8;
      t.fields.push_back(f);
      // Any place from first to last is possible, so the text template may come before or after
      // the others, and from there on a template's index may differ from its numeric id.
      rules.templates.insert(rules.templates.begin() + pick(count + 1), t);
    }
    {
      ParserEngine probe;
      // Some random combinations are refused by the engine. Such a round is dropped before a
      // stream is drawn, so there can be fewer than 400 streams.
      if (probe.install_rules(rules)) continue;
    }
    templates_seen += rules.templates.size();

    // A frame of template t that its rules take: header, length, discriminator, checksum, footer.
    auto frame = [&](const FrameTemplate& t) {
      const Boundary& b = t.boundary;
      // Parts of a frame can overwrite each other, so a failed attempt starts again with new
      // random bytes, up to 50 times.
      for (int tries = 0; tries < 50; ++tries) {
        const std::uint64_t h = b.header_bytes.size();
        // Frames without a fixed length get the header plus 4 to 11 bytes, then are capped at the
        // maximum length: 2 + 11 = 13 becomes 12 where the limit is 12.
        std::uint64_t len = b.mode == BoundaryMode::FixedLength ? *b.fixed_length : h + 4 + pick(8);
        len = std::min<std::uint64_t>(len, b.max_len());
        std::vector<std::uint8_t> f(len);
        for (auto& x : f) x = alphabet[pick(9)];
        std::copy(b.header_bytes.begin(), b.header_bytes.end(), f.begin());
        // The inverse of the length rule: ten bytes with an adjustment of -2 are written as 12,
        // and 12 - 2 gives 10 again. This has to happen before the sum is computed, which covers
        // the byte.
        if (b.mode == BoundaryMode::LengthField && *b.length_offset < len)
          f[*b.length_offset] = static_cast<std::uint8_t>(static_cast<std::int64_t>(len) - *b.length_adjust);
        if (b.disc_value && *b.disc_offset < len) f[*b.disc_offset] = (*b.disc_value)[0];
        const std::size_t foot = b.mode == BoundaryMode::Footer ? b.footer_bytes->size() : 0;
        if (foot)
          std::copy(b.footer_bytes->begin(), b.footer_bytes->end(), f.end() - static_cast<std::ptrdiff_t>(foot));
        if (t.checksum && t.checksum->algo != "none") {
          const std::size_t w = checksum_width(t.checksum->algo);
          // Where the sum begins, counted from the end. Ten bytes with a coverage end of -4 give
          // 6: the crc fills 6 and 7, the footer 8 and 9.
          const std::size_t pos = static_cast<std::size_t>(static_cast<std::int64_t>(len) + t.checksum->coverage_end);
          if (pos + w > len - foot) continue;
          // The sum runs over everything in front of it, so header, length and discriminator must
          // already be in place.
          const std::uint32_t sum = compute_checksum(t.checksum->algo, std::span(f).first(pos));
          // Low byte first, as the "little" in the checksum configuration says.
          for (std::size_t k = 0; k < w; ++k) f[pos + k] = static_cast<std::uint8_t>(sum >> (8 * k));
          if (verify_checksum(t, f).kind != ChecksumResult::Passed) continue;
        }
        // The sum or footer may have been written over the discriminator, or it may lie past the
        // end of a short frame. Either way the attempt is given up.
        if (!test::plain::discs_hit(t, f)) continue;
        return f;
      }
      // When no attempt worked, one stray byte stands in, so the stream still grows and the loop
      // that fills it ends.
      return std::vector<std::uint8_t>{alphabet[pick(9)]};
    };
    std::vector<std::uint8_t> s;
    const std::size_t target = 80 + static_cast<std::size_t>(pick(200));
    while (s.size() < target) {
      std::vector<std::uint8_t> f =
          frame(rules.templates[static_cast<std::size_t>(pick(static_cast<int>(rules.templates.size())))]);
      // Three of seven outcomes spoil the piece; the other four leave it as built.
      switch (pick(7)) {
        case 0:
          // The mask is 1 to 255, never 0, so the byte really changes.
          f[static_cast<std::size_t>(pick(static_cast<int>(f.size())))] ^= static_cast<std::uint8_t>(1 + pick(255));
          break;  // damaged
        case 1:
          // Keeps at least one byte and may keep them all. The next piece follows at once, so a
          // cut-off frame runs on into foreign bytes.
          f.resize(1 + static_cast<std::size_t>(pick(static_cast<int>(f.size()))));
          break;  // cut off
        case 2:
          f.assign(1 + static_cast<std::size_t>(pick(4)), 0);
          for (auto& x : f) x = alphabet[pick(9)];
          break;  // stray bytes
        default:
          break;
      }
      s.insert(s.end(), f.begin(), f.end());
    }
    ++streams;

    // The maxLength of any template whose frames may hold a failed candidate of another one: one
    // with a checksum or a header.
    std::uint64_t bound = 0;
    // Templates that are switched off count as well, which can only make the bound looser.
    for (const auto& t : rules.templates) {
      if (test::plain::has_check(t) || !t.boundary.header_bytes.empty()) bound = std::max(bound, t.boundary.max_len());
    }
    std::vector<std::vector<std::size_t>> cuttings;
    cuttings.push_back({s.size()});
    std::vector<std::size_t> each;
    for (std::size_t k = 1; k <= s.size(); ++k) each.push_back(k);
    cuttings.push_back(each);
    // Three random cuttings with chunks of 1 to 20 bytes. The loop stops short of the stream's
    // end, which is then added once, so no chunk is empty.
    for (int r = 0; r < 3; ++r) {
      std::vector<std::size_t> cuts;
      for (std::size_t k = 1 + static_cast<std::size_t>(pick(20)); k < s.size();
           k += 1 + static_cast<std::size_t>(pick(20)))
        cuts.push_back(k);
      cuts.push_back(s.size());
      cuttings.push_back(cuts);
    }
    for (const auto& cuts : cuttings) {
      std::vector<std::uint64_t> ts;
      const EngineRun got = run_engine(rules, s, cuts, ts);
      const test::PlainResult want = test::read_plainly(rules.templates, s, ts);
      const std::string how = "round " + std::to_string(round) + ", " + std::to_string(cuts.size()) + " chunks";
      ASSERT_EQ(got.rows.size(), want.rows.size()) << how;
      for (std::size_t k = 0; k < got.rows.size(); ++k) {
        ASSERT_EQ(got.rows[k].text, want.rows[k].text) << how;
        // Chunk ends are exclusive, so a byte lies in the first chunk whose end is greater than
        // its offset. With ends 5 and 12, a row ending at 5 has its last byte at 4, in chunk 0;
        // one ending at 6 has it at 5, in chunk 1.
        const Emitted& r = got.rows[k];
        // the chunk that holds its last byte
        const std::size_t last = static_cast<std::size_t>(
            std::upper_bound(got.chunk_ends.begin(), got.chunk_ends.end(), r.end - 1) - got.chunk_ends.begin());
        if (r.valid) {
          EXPECT_EQ(r.chunk, last) << how << ": the frame at " << r.seq << " was not reported with its last byte";
        } else {
          // A check can't be judged before its last byte is in, so an error row may come later
          // than that chunk but not sooner.
          EXPECT_GE(r.chunk, last) << how;
          // At the latest with the chunk that holds the last byte of any frame that may begin
          // inside it, inside a failed one before it, or before it and hold it; or once the link is quiet.
          const std::uint64_t by = r.seq + 2 * bound - 1;
          // With a bound of 20, an error row at 30 is due with the chunk that holds byte 69. If
          // the stream ends before that byte, the quiet link may settle the row and no limit
          // applies.
          if (by < s.size()) {
            const std::size_t due = static_cast<std::size_t>(
                std::upper_bound(got.chunk_ends.begin(), got.chunk_ends.end(), by) - got.chunk_ends.begin());
            EXPECT_LE(r.chunk, due) << how << ": the error row at " << r.seq << " was held back";
          }
        }
      }
      ASSERT_EQ(got.total, want.total) << how;
      ASSERT_EQ(got.errors, want.errors) << how;
      ASSERT_EQ(got.dropped, want.dropped) << how;
      // Counted for the single-chunk cutting only, so a stream adds to the totals once and not
      // five times.
      if (cuts.size() == 1) {
        rows_seen += want.rows.size();
        errors_seen += want.errors;
      }
    }
    // The EXPECT checks let a round run on. Stopping here keeps the output to the first round that
    // failed.
    if (HasFailure()) return;
  }
  std::printf("templates %zu, streams %zu, rows %zu (errors %zu)\n", templates_seen, streams, rows_seen, errors_seen);
}

}  // namespace
