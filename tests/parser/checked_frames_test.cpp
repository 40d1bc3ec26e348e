// Templates with a checksum, on streams of true frames whose data is full of header (and length)
// bytes, between false headers (one asking for a long frame among them), stray bytes, damaged and
// cut-off frames. Whatever comes before a frame and however the stream is cut into chunks, every
// true frame is found exactly once and in the chunk that completes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "parser/checksum.hpp"
#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "reference_scan.hpp"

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

  bool passes(const std::vector<std::uint8_t>& s, std::uint64_t at, std::uint64_t len) const {
    const std::vector<std::uint8_t> f(s.begin() + static_cast<std::ptrdiff_t>(at),
                                      s.begin() + static_cast<std::ptrdiff_t>(at + len));
    return verify_checksum(tpl, f).kind == ChecksumResult::Passed;
  }

  // The frame that a header at p would open in s by the boundary rules alone, or 0.
  std::uint64_t opened_length(const std::vector<std::uint8_t>& s, std::uint64_t p) const {
    const Boundary& bd = b();
    const std::uint64_t n = s.size(), first = std::max<std::size_t>(h(), 1);
    if (bd.mode == BoundaryMode::FixedLength) return p + *bd.fixed_length <= n ? *bd.fixed_length : 0;
    if (bd.mode == BoundaryMode::LengthField) {
      if (p + *bd.length_offset + *bd.length_size > n) return 0;
      std::uint64_t v = 0;
      for (std::uint64_t k = 0; k < *bd.length_size; ++k) {
        const std::uint64_t x = s[p + *bd.length_offset + k];
        v = *bd.length_endian == "big" ? (v << 8) | x : v | (x << (8 * k));
      }
      const std::int64_t l = static_cast<std::int64_t>(v) + *bd.length_adjust;
      if (l < static_cast<std::int64_t>(judged()) || static_cast<std::uint64_t>(l) > *bd.max_length) return 0;
      return p + static_cast<std::uint64_t>(l) <= n ? static_cast<std::uint64_t>(l) : 0;
    }
    const auto& ft = *bd.footer_bytes;
    for (std::uint64_t len = first + 1; len <= *bd.max_length && p + len <= n; ++len) {
      if (len >= ft.size() &&
          std::equal(ft.begin(), ft.end(), s.begin() + static_cast<std::ptrdiff_t>(p + len - ft.size())))
        return len;
    }
    return 0;
  }

  bool header_at(const std::vector<std::uint8_t>& s, std::uint64_t p) const {
    const auto& hd = b().header_bytes;
    return p + hd.size() <= s.size() && std::equal(hd.begin(), hd.end(), s.begin() + static_cast<std::ptrdiff_t>(p));
  }
};

struct Outcome {
  std::vector<std::string> rows;
  std::uint64_t total = 0, errors = 0, dropped = 0;
  std::vector<std::uint8_t> held;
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
    // A candidate that passes its check by chance would rightly be a frame: such streams say
    // nothing about true frames and are left out.
    bool chance = false;
    for (std::uint64_t p = 0; p < s.size() && !chance; ++p) {
      if (!proto.header_at(s, p)) continue;
      const std::uint64_t len = proto.opened_length(s, p);
      const bool true_start = std::any_of(truth.begin(), truth.end(), [&](const Span& t) { return t.seq == p; });
      chance = len > 0 && !true_start && proto.passes(s, p, len);
    }
    if (chance) continue;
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
      EXPECT_EQ(valid, truth) << "round " << round << " " << how;
      o.total = e.total();
      o.errors = e.errors();
      o.dropped = e.dropped();
      o.held = e.states()[0].buf;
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

    // The literal reading of the rules gives the same rows.
    test::RefState ref_state;
    std::uint64_t ref_dropped = 0;
    std::vector<test::RefFrame> ref;
    test::ref_scan(proto.tpl, ref_state, s, 0, ref_dropped, ref);
    EXPECT_EQ(ref.size(), whole.total) << "round " << round;
    EXPECT_EQ(ref_dropped, whole.dropped) << "round " << round;
    frames_checked += truth.size();
    if (HasFailure()) return;
  }
  EXPECT_GT(streams, 200u);
  EXPECT_GT(frames_checked, 5000u);
}

}  // namespace
