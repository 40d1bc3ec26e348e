// The installed templates, one scan state per template, and the running counters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parser/checksum.hpp"
#include "parser/decode.hpp"
#include "parser/frame_row.hpp"
#include "parser/rules.hpp"

namespace velkor {

// The scan state of one template: the partial header or open frame carried between chunks.
struct TemplateState {
  std::vector<std::uint8_t> buf;
  std::size_t template_index = 0;
  std::uint64_t frame_start = 0;  // stream offset of buf's first byte while a frame is open
  bool in_frame = false;
  // Templates with a checksum: every header opens a candidate frame whose end the boundary gives
  // from its own bytes; `buf` then holds the bytes from the first open candidate (or the start
  // of a header cut by the chunk's end), `frame_start` being the stream offset of buf's first byte.
  struct Candidate {
    std::uint64_t start;
    std::uint64_t end;  // exclusive; 0 while the length is not known
    std::uint64_t due;  // the offset of the byte on which it is looked at next
  };
  std::vector<Candidate> open;  // by start
};

// How a chunk is read. Templates whose scan settings are alike (found at install by a hash of
// those settings, so installing stays linear in the templates) share one scan, a group; its
// members differ in their discriminators and fields. Without a checksum an open frame restarts
// at a later copy of its header; with one, every header opens a candidate whose end the
// boundary gives from its own bytes, so a header inside a frame neither cuts it nor hides a
// frame that begins there. A candidate that ends is a frame of every member whose
// discriminators it hits and whose check passes; one that hits and fails waits for its verdict
// (`decide`, after every group has scanned the chunk) while a frame that may still be valid
// could begin inside it or hold it, at most about twice the largest maxLength, and gets it at
// the latest when the link goes quiet (`settle`). While a scan carries nothing, it takes the
// frames whose own bytes settle them straight from the chunk and goes byte by byte only from
// the first one it cannot. Rows are written from `find`'s listing (`Found`), on the finding
// thread or on the ingest stage's second step. tests/parser/plain_rules.hpp reads the rules
// plainly (whole stream, left to right, each template on its own, then the verdicts); the
// tests and the fuzzer compare this engine with it.
class ParserEngine {
 public:
  ParserEngine() = default;
  ParserEngine(const ParserEngine& other);
  ParserEngine& operator=(const ParserEngine& other);
  ParserEngine(ParserEngine&&) noexcept = default;
  ParserEngine& operator=(ParserEngine&&) noexcept = default;

  // Validates every template (disabled ones too) and, only when all pass, installs them with
  // fresh scan states and zeroed counters. Answers the text of the first failed rule.
  std::optional<std::string> install_rules(ParseRules rules);

  struct Compiled;
  // The slow part of install_rules, which needs no engine: validates every template and, when
  // all pass, builds an engine holding them with fresh scan states and zeroed counters.
  static Compiled compile(ParseRules rules);
  // The cheap part: takes over `fresh`'s templates, scan states and counters, and hands it this
  // engine's, so that they can be freed after the engine's lock is let go.
  void adopt(ParserEngine& fresh);

  // Runs every template's scan over one chunk whose first byte has stream offset
  // `chunk_start`; appends the rows of completed frames (tsMs = ts_ms) and grows the counters.
  void feed(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
            std::vector<FrameRow>& rows);
  // The same, but `rows` ends up holding exactly this chunk's rows: the rows already in it are
  // overwritten, so a caller that keeps one vector reuses their field and byte storage.
  void refill(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
              std::vector<FrameRow>& rows);

  struct Found;
  // The scan and the checks of one chunk that arrived at ts_ms (the counters grow), its frames
  // listed in `found` for its rows to be written, on this thread or another.
  void find(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms, Found& found);
  // The link has been quiet: every failed candidate still waiting for its verdict gets it now,
  // as if no frame that is still open could complete. Lists the error rows in `found`.
  void settle(Found& found);
  // The same, the rows appended to `rows`.
  void settle(std::vector<FrameRow>& rows);
  // Some failed candidate waits for its verdict (settle would give rows).
  bool waiting() const;

  // After the store was cleared: counters to 0, partial frames dropped (templates stay installed).
  void reset_after_clear();

  std::uint64_t total() const { return total_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t dropped() const { return dropped_; }
  const std::vector<FrameTemplate>& templates() const;
  const std::vector<TemplateState>& states() const;

 private:
  struct Plan;
  struct Installed;
  struct Group;
  void rebuild_groups();
  struct Scan;
  void extract(const Plan& plan, Group& g, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start,
               std::uint64_t ts_ms);
  void sort_done(Group& g);
  void scan(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms);
  // After the groups' scans (or on a quiet link, `settling`): the verdicts of failed candidates,
  // the bytes counted as dropped, the rows of each member in stream order (Verdicts).
  struct Verdicts;
  void decide(bool settling);
  void list_found(Found& found);
  struct Span {
    std::uint64_t start, end;
  };

  const std::vector<Plan>& plans() const;

  // The templates and their plans, shared and never changed once installed: the rows lend
  // their strings, and rows are written from them while the next rules are installed.
  std::shared_ptr<const Installed> installed_;
  // Per template; the enabled ones are brought up to date from their group when asked for.
  mutable std::vector<TemplateState> states_;
  std::unique_ptr<Found> found_;  // refill's and feed's own
  std::vector<Group> groups_;
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
  std::vector<std::size_t> group_of_;   // per template; kNoGroup when disabled
  std::vector<std::uint32_t> rank_of_;  // per template: its place among its group's members
  // The parts of valid rows of every template that hold a waiting failed candidate's first byte,
  // and how far such a candidate may reach and still be held: a frame that passed a checksum
  // vouches for what follows its bytes too (kNoReach), one without only for what lies in it.
  struct Holding {
    std::uint64_t start, end, reach;
  };
  static constexpr std::uint64_t kNoReach = ~0ull;
  std::vector<Holding> valid_recent_;
  // decide's own
  std::vector<std::uint64_t> asked_;
  std::vector<std::uint64_t> may_begin_;
  std::vector<std::uint64_t> may_hold_;
  std::vector<std::uint64_t> held_reach_;
  std::vector<std::uint32_t> hit_scratch_;
  std::vector<std::uint32_t> merge_scratch_;
  std::vector<std::size_t> merge_at_;
  std::vector<std::uint64_t> failing_own_;
  std::vector<Span> windows_;
  std::uint64_t total_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t dropped_ = 0;
};

// Template settings resolved once at install, so the per-byte scan reads plain values.
struct ParserEngine::Plan {
  struct Disc {
    std::uint64_t offset;
    std::vector<std::uint8_t> value;
  };
  const FrameTemplate* tpl = nullptr;
  bool enabled = false;
  BoundaryMode mode = BoundaryMode::Unknown;
  std::vector<std::uint8_t> header;
  std::uint64_t max_len = 512;
  bool fixed_usable = false;
  std::uint64_t fixed_len = 0;
  std::uint64_t len_offset = 0;
  std::uint64_t len_size = 1;
  std::uint64_t len_end = 1;  // len_offset + len_size, saturated
  // The shortest length a frame's length field may give: the length is first judged once it is
  // complete and the frame has a byte past the one that opens it.
  std::uint64_t len_judged = 2;
  bool len_big = false;
  std::int64_t len_adjust = 0;
  std::vector<std::uint8_t> footer;
  std::vector<Disc> discs;  // boundary discriminator, then discs, then field discriminators
  ChecksumPlan checksum;
  FieldDecoder fields;
  // A checksum and a boundary that ends a frame by itself: every header opens a candidate, and
  // the first candidate to end whose check passes is the frame (TemplateState::open).
  bool checked = false;
  // How far into a valid frame of this template the bytes begin that the frame holds against
  // another template's failed candidate, as far as the template tells its frames from noise: a
  // frame that passed a checksum from its first byte, one of a header of its own without a
  // checksum from the byte after it (and only a candidate that ends inside it, as nothing
  // checked its bytes); a template with neither accepts any bytes and holds none.
  static constexpr std::uint64_t kHoldsNone = ~0ull;
  std::uint64_t holds_after = 0;

  static Plan of(const FrameTemplate& tpl);
  // The frame length its length field gives (read from `frame`, which holds at least len_end
  // bytes), adjusted; lengths too large for the adjustment saturate.
  std::int64_t frame_length(const std::uint8_t* frame) const {
    return len_size == 1 ? std::int64_t{frame[len_offset]} + len_adjust : wide_frame_length(frame);
  }
  std::int64_t wide_frame_length(const std::uint8_t* frame) const;
  // Same header, boundary mode and length settings: the two scans move through any stream alike.
  bool same_scan(const Plan& o) const;
  // Equal for plans of the same scan.
  std::size_t scan_hash() const;
};

// Rules checked and compiled apart from the running engine: `refusal` is the text of the first
// failed rule, or else `engine` holds them.
struct ParserEngine::Compiled {
  std::optional<std::string> refusal;
  ParserEngine engine;
};

struct ParserEngine::Installed {
  std::vector<FrameTemplate> templates;
  std::vector<Plan> plans;  // resolved from templates, same order
};

// The frames of one chunk in row order (template by template, as if each template had scanned
// the chunk on its own), checked and counted. Their rows can be written on any thread while the
// chunk's bytes stay as they were; the plans they need are held here.
struct ParserEngine::Found {
  struct Frame {
    std::uint64_t seq;  // stream offset of the frame's first byte
    std::size_t at;     // where its bytes begin: in the chunk, or in `arena`
    std::uint32_t len;
    std::uint32_t tpl;  // template index
    bool in_arena;
    bool valid;
    std::uint64_t ts;  // arrival time of the frame's last byte
  };
  std::vector<Frame> frames;
  std::vector<std::uint8_t> arena;                   // the frames that do not lie whole in the chunk
  const std::uint8_t* chunk_data = nullptr;          // the chunk `at` counts in
  std::uint64_t total = 0, errors = 0, dropped = 0;  // the engine's counters after the chunk
  std::shared_ptr<const Installed> installed;

  const std::string& tpl_id(const Frame& f) const;
  // `rows` ends up holding exactly these frames' rows (tsMs = ts_ms), written over the rows it
  // holds so that their field and byte storage is kept.
  void write_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms, std::vector<FrameRow>& rows) const;
  // The same rows appended.
  void append_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms, std::vector<FrameRow>& rows) const;

 private:
  std::size_t write_from(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms, std::vector<FrameRow>& rows,
                         std::size_t used) const;
};

// Enabled templates whose scans are alike share one scan; the frames it completes in a chunk
// are kept until every member has had its check, so rows still come template by template.
struct ParserEngine::Group {
  struct Done {
    const std::uint8_t* in_chunk;  // the frame lies whole in the chunk; else it is in `arena` at `at`
    std::size_t at;
    std::uint64_t frame_start;
    std::uint64_t ts;  // arrival time of its last byte
    std::uint32_t len;
    bool passed;   // the scan already verified its checksum
    bool decided;  // with a checksum: `passed` is the row's verdict
  };
  std::span<const std::uint8_t> frame(const Done& d) const {
    return d.in_chunk ? std::span<const std::uint8_t>(d.in_chunk, d.len)
                      : std::span<const std::uint8_t>(arena).subspan(d.at, d.len);
  }
  std::vector<std::size_t> members;  // template indices, ascending
  TemplateState st;
  std::vector<std::uint8_t> arena;
  std::vector<Done> done;
  // The frames in `done` come by start (then length), as rows are listed.
  bool done_sorted = true;
  std::uint64_t longest = 0;                 // the longest frame in `done` with a checksum
  std::uint64_t top_start = 0, top_len = 0;  // the furthest frame by start (then length) in `done`
  std::vector<std::uint8_t> unsorted;        // per member: its frames in `done` out of order
  std::uint64_t dropped = 0;                 // by one member, this chunk
  // When every member has a one-byte discriminator at the same offset: the members (by rank)
  // that each value of that byte can belong to.
  bool keyed = false;
  std::uint64_t key_offset = 0;
  std::vector<std::vector<std::uint32_t>> by_key;
  std::vector<std::uint8_t> key_only;            // per member: that byte is its only discriminator
  std::vector<std::vector<std::uint32_t>> hits;  // per member: the done frames it takes

  // What a chunk's scan leaves behind, forgotten before the next scan or a settle.
  void clear_chunk() {
    arena.clear();
    done.clear();
    if (!done_sorted) std::fill(unsorted.begin(), unsorted.end(), 0);
    done_sorted = true;
    longest = 0;
    for (auto& h : hits) h.clear();
  }

  // With a checksum, per member: the candidates whose discriminators hit and whose check failed,
  // waiting for their verdict, its valid rows of earlier chunks that a waiting or a later one may
  // hold (this chunk's are its `hits`), and its error rows.
  struct Failed {
    std::uint64_t start, end, ts;
    std::vector<std::uint8_t> bytes;  // once it waits past its chunk
    const std::uint8_t* in_chunk;     // while its chunk is looked at: its bytes there, else null
  };
  struct Member {
    std::vector<Failed> failed;  // by start
    std::vector<Span> valid;     // by start
    std::vector<Span> errors;    // not yet counted past
    std::uint64_t error_end = 0;
  };
  std::vector<Member> member;
  // The candidates not yet counted past whose check passed (their bytes are never dropped), as
  // their union: sorted spans, apart.
  std::vector<Span> cover;
  struct Failing {
    Span span;
    std::vector<std::uint32_t> hit;  // the members whose discriminators it hits
  };
  std::vector<Failing> failing;
  // Storage of the failed and failing candidates let go, kept for the next ones.
  std::vector<std::vector<std::uint8_t>> spare_bytes;
  std::vector<std::vector<std::uint32_t>> spare_hits;
  std::uint64_t scanned = 0;  // the stream offset after the last byte scanned
  std::uint64_t counted = 0;  // with a checksum: bytes before it are in rows or counted as dropped
  bool counting = false;      // `counted` set (from the first chunk on)
};

}  // namespace velkor
