// Templates with a checksum, on streams of true frames whose data is full of header (and length)
// bytes, between false headers (one asking for a long frame among them), stray bytes, damaged and
// cut-off frames. Whatever comes before a frame and however the stream is cut into chunks, every
// true frame is found exactly once and in the chunk that completes it, and once the link is quiet
// the rows and counters are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "parser/checksum.hpp"
#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "plain_rules.hpp"

using namespace velkor;

namespace {

struct Span {
  std::uint64_t seq, len;
  bool operator==(const Span&) const = default;
};

// One random template of a boundary mode with a checksum, and frames of it.
struct Protocol {
  FrameTemplate tpl;
  std::size_t width = 0;  // of the stored checksum
  std::mt19937& rng;

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  const Boundary& b() const { return tpl.boundary; }
  std::size_t h() const { return b().header_bytes.size(); }
  std::uint64_t judged() const {
    return std::max<std::uint64_t>(*b().length_offset + *b().length_size, std::max<std::size_t>(h(), 1) + 1);
  }

  Protocol(std::mt19937& r, int mode) : rng(r) {
    const char* algos[] = {"sum8", "xor8", "sumadd", "crc16_modbus", "crc16_ccitt", "crc32"};
    tpl.id = "p";
    tpl.name = "P";
    tpl.color = "c";
    tpl.enabled = true;
    Boundary& bd = tpl.boundary;
    const char* algo = algos[pick(6)];
    width = checksum_width(algo);
    // Without a header every byte opens a candidate: only checks of two bytes or more then.
    const int headers = width >= 2 ? pick(3) : 1 + pick(2);
    for (int k = 0; k < headers; ++k) bd.header_bytes.push_back(k == 0 ? 0x01 : 0xAA);
    bd.max_length = 48;
    std::int32_t tail = static_cast<std::int32_t>(width);
    if (mode == 0) {
      bd.mode = BoundaryMode::LengthField;
      bd.length_offset = h() + static_cast<std::uint64_t>(pick(2));  // sometimes an address byte first
      bd.length_size = 1 + pick(2);
      bd.length_endian = pick(2) ? "big" : "little";
      bd.length_adjust = pick(7) - 2;
    } else if (mode == 1) {
      bd.mode = BoundaryMode::FixedLength;
      bd.fixed_length = h() + width + 2 + static_cast<std::uint64_t>(pick(10));
    } else {
      bd.mode = BoundaryMode::Footer;
      bd.footer_bytes = pick(2) ? std::vector<std::uint8_t>{0x0D, 0x0A} : std::vector<std::uint8_t>{0x0A};
      tail += static_cast<std::int32_t>(bd.footer_bytes->size());
    }
    tpl.checksum = ChecksumCfg{algo, 0, -tail, pick(2) ? "big" : "little"};
  }

  std::uint8_t data_byte() {
    switch (pick(6)) {
      case 0:
        return 0x01;  // the header's first byte
      case 1:
        return 0xAA;
      case 2:
        return static_cast<std::uint8_t>(pick(40));  // a plausible length
      default:
        return static_cast<std::uint8_t>(rng());
    }
  }

  bool has_early_footer(const std::vector<std::uint8_t>& f) const {
    const auto& ft = *b().footer_bytes;
    for (std::size_t end = std::max<std::size_t>(h(), 1) + 1; end < f.size(); ++end) {
      if (end >= ft.size() &&
          std::equal(ft.begin(), ft.end(), f.begin() + static_cast<std::ptrdiff_t>(end - ft.size())))
        return true;
    }
    return false;
  }

  std::vector<std::uint8_t> frame() {
    const Boundary& bd = b();
    for (;;) {
      std::vector<std::uint8_t> f = bd.header_bytes;
      std::size_t len = 0;
      if (bd.mode == BoundaryMode::LengthField) {
        len = std::max<std::uint64_t>(judged(), *bd.length_offset + *bd.length_size + width) +
              static_cast<std::size_t>(pick(14));
        while (f.size() < *bd.length_offset) f.push_back(data_byte());
        if (static_cast<std::int64_t>(len) < *bd.length_adjust) continue;  // a length field cannot say it
        const std::uint64_t v = len - static_cast<std::uint64_t>(*bd.length_adjust);
        for (std::uint64_t k = 0; k < *bd.length_size; ++k) {
          const std::uint64_t shift = *bd.length_endian == "big" ? 8 * (*bd.length_size - 1 - k) : 8 * k;
          f.push_back(static_cast<std::uint8_t>(v >> shift));
        }
      } else if (bd.mode == BoundaryMode::FixedLength) {
        len = *bd.fixed_length;
      } else {
        len = h() + width + bd.footer_bytes->size() + 1 + static_cast<std::size_t>(pick(14));
      }
      const std::size_t foot = bd.mode == BoundaryMode::Footer ? bd.footer_bytes->size() : 0;
      while (f.size() < len - width - foot) f.push_back(data_byte());
      const std::uint32_t sum = compute_checksum(tpl.checksum->algo, f);
      for (std::size_t k = 0; k < width; ++k) {
        const std::size_t shift = tpl.checksum->endian == "big" ? 8 * (width - 1 - k) : 8 * k;
        f.push_back(static_cast<std::uint8_t>(sum >> shift));
      }
      if (foot) f.insert(f.end(), bd.footer_bytes->begin(), bd.footer_bytes->end());
      if (f.size() != len || (foot && has_early_footer(f))) continue;  // a footer inside would end it early
      return f;
    }
  }
};

struct Outcome {
  std::vector<std::string> rows;  // sorted
  std::uint64_t total = 0, errors = 0, dropped = 0;
  bool operator==(const Outcome&) const = default;
};

TEST(CheckedFrames, EveryTrueFrameIsFoundOnceAndAtOnceWhateverCameBefore) {
  std::mt19937 rng(47);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::size_t frames_checked = 0, streams = 0;
  for (int round = 0; round < 360; ++round) {
    Protocol proto(rng, round % 3);
    ParseRules rules;
    rules.templates.push_back(proto.tpl);
    {
      ParserEngine probe;
      ASSERT_EQ(probe.install_rules(rules), std::nullopt) << "round " << round;
    }

    std::vector<std::uint8_t> s;
    std::vector<Span> truth;
    while (s.size() < 260) {
      std::vector<std::uint8_t> f = proto.frame();
      switch (pick(8)) {
        case 0:  // damaged
          f[static_cast<std::size_t>(pick(static_cast<int>(f.size())))] ^= static_cast<std::uint8_t>(1 + pick(255));
          break;
        case 1:  // cut off
          f.resize(static_cast<std::size_t>(1 + pick(static_cast<int>(f.size()) - 1)));
          break;
        case 2:  // a false header, here asking for the longest frame
          f = proto.tpl.boundary.header_bytes;
          for (int k = 0; k < 3; ++k)
            f.push_back(proto.tpl.boundary.mode == BoundaryMode::LengthField ? 0x2F : proto.data_byte());
          break;
        case 3:  // stray bytes
          f.assign(static_cast<std::size_t>(1 + pick(5)), 0);
          for (auto& x : f) x = proto.data_byte();
          break;
        default:
          truth.push_back({s.size(), f.size()});
          break;
      }
      s.insert(s.end(), f.begin(), f.end());
    }
    ++streams;

    auto run = [&](const std::vector<std::size_t>& cuts, const char* how) {
      ParserEngine e;
      EXPECT_EQ(e.install_rules(rules), std::nullopt);
      Outcome o;
      std::vector<Span> valid;
      std::size_t at = 0;
      for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : s.size();
        std::vector<FrameRow> rows;
        e.feed(std::span(s).subspan(at, to - at), at, 5, rows);
        for (const FrameRow& r : rows) {
          o.rows.push_back(test::row_text(r));
          const Span sp{r.seq, r.len};
          if (r.valid) {
            valid.push_back(sp);
            EXPECT_TRUE(r.seq + r.len > at && r.seq + r.len <= to)
                << "round " << round << " " << how << ": the frame at " << r.seq << " was held back past its chunk";
          } else {
            for (const Span& t : truth)
              EXPECT_FALSE(r.seq < t.seq + t.len && t.seq < r.seq + r.len)
                  << "round " << round << " " << how << ": an error row at " << r.seq << " lies over the frame at "
                  << t.seq;
          }
        }
        at = to;
      }
      {
        // the link goes quiet: every verdict is given
        std::vector<FrameRow> rows;
        e.settle(rows);
        for (const FrameRow& r : rows) {
          o.rows.push_back(test::row_text(r));
          if (r.valid) valid.push_back({r.seq, r.len});
        }
      }
      // Every true frame is a valid row, once; a candidate that passes its check by chance is one too.
      for (const Span& t : truth)
        EXPECT_EQ(std::count(valid.begin(), valid.end(), t), 1)
            << "round " << round << " " << how << ": the frame at " << t.seq;
      std::sort(o.rows.begin(), o.rows.end());
      o.total = e.total();
      o.errors = e.errors();
      o.dropped = e.dropped();
      return o;
    };
    const Outcome whole = run({}, "in one chunk");
    std::vector<std::size_t> every;
    for (std::size_t k = 1; k < s.size(); ++k) every.push_back(k);
    EXPECT_EQ(run(every, "byte by byte"), whole) << "round " << round;
    for (int split = 0; split < 6; ++split) {
      std::vector<std::size_t> cuts;
      for (std::size_t k = 1 + static_cast<std::size_t>(pick(30)); k < s.size();
           k += 1 + static_cast<std::size_t>(pick(30)))
        cuts.push_back(k);
      EXPECT_EQ(run(cuts, "in random chunks"), whole) << "round " << round;
    }

    // The plain reading of the rules gives the same rows and counters.
    std::vector<std::uint64_t> ts(s.size(), 5);
    const test::PlainResult plain = test::read_plainly(rules.templates, s, ts);
    std::vector<std::string> plain_rows;
    for (const auto& r : plain.rows) plain_rows.push_back(r.text);
    std::sort(plain_rows.begin(), plain_rows.end());
    EXPECT_EQ(plain_rows, whole.rows) << "round " << round;
    EXPECT_EQ(plain.total, whole.total) << "round " << round;
    EXPECT_EQ(plain.errors, whole.errors) << "round " << round;
    EXPECT_EQ(plain.dropped, whole.dropped) << "round " << round;
    frames_checked += truth.size();
    if (HasFailure()) return;
  }
  EXPECT_GT(streams, 200u);
  EXPECT_GT(frames_checked, 5000u);
}

}  // namespace
