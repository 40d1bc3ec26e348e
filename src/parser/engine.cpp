#include "parser/engine.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

namespace velkor {
namespace {

// Patterns here are a few bytes long: a plain loop beats a call to memcmp.
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

}  // namespace

ParserEngine::Plan ParserEngine::Plan::of(const FrameTemplate& tpl) {
  Plan p;
  const Boundary& b = tpl.boundary;
  p.tpl = &tpl;
  p.enabled = tpl.enabled;
  p.mode = b.mode;
  p.header = b.header_bytes;
  p.max_len = b.max_len();
  p.fixed_usable = b.fixed_length && *b.fixed_length >= 1 && *b.fixed_length <= p.max_len;
  p.fixed_len = b.fixed_length.value_or(0);
  p.len_offset = b.length_offset.value_or(0);
  p.len_size = b.length_size.value_or(1);
  p.len_end = p.len_offset > std::numeric_limits<std::uint64_t>::max() - p.len_size
                  ? std::numeric_limits<std::uint64_t>::max()
                  : p.len_offset + p.len_size;
  p.len_big = b.length_endian && *b.length_endian == "big";
  p.len_adjust = b.length_adjust.value_or(0);
  if (b.footer_bytes) p.footer = *b.footer_bytes;
  if (b.disc_value && !b.disc_value->empty() && b.disc_offset) p.discs.push_back({*b.disc_offset, *b.disc_value});
  for (const DiscCfg& d : b.discs) {
    if (!d.value.empty()) p.discs.push_back({d.offset, d.value});
  }
  for (const FieldDef& f : tpl.fields) {
    if (f.disc && !f.disc->empty()) p.discs.push_back({f.offset, *f.disc});
  }
  p.checksum = ChecksumPlan::of(tpl);
  p.fields = FieldDecoder(tpl);
  p.recheck = p.mode == BoundaryMode::LengthField && p.checksum.algo != ChecksumAlgo::None;
  return p;
}

std::int64_t ParserEngine::Plan::frame_length(const std::uint8_t* frame) const {
  std::uint64_t v = 0;
  for (std::uint64_t k = 0; k < len_size && k < 8; ++k) {
    const std::uint64_t x = frame[len_offset + k];
    v = len_big ? (v << 8) | x : v | (x << (8 * k));
  }
  return v > (1ull << 62) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v) + len_adjust;
}

bool ParserEngine::Plan::same_scan(const Plan& o) const {
  return mode == o.mode && header == o.header && max_len == o.max_len && fixed_usable == o.fixed_usable &&
         fixed_len == o.fixed_len && len_offset == o.len_offset && len_size == o.len_size && len_end == o.len_end &&
         len_big == o.len_big && len_adjust == o.len_adjust && footer == o.footer && recheck == o.recheck &&
         (!recheck || checksum == o.checksum);
}

// Agrees with same_scan: plans that scan alike hash alike.
std::size_t ParserEngine::Plan::scan_hash() const {
  std::size_t h = 0;
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  auto mix_bytes = [&mix](const std::vector<std::uint8_t>& bytes) {
    mix(bytes.size());
    for (std::uint8_t b : bytes) mix(b);
  };
  mix(static_cast<std::uint64_t>(mode));
  mix_bytes(header);
  mix(max_len);
  mix(fixed_usable);
  mix(fixed_len);
  mix(len_offset);
  mix(len_size);
  mix(len_end);
  mix(len_big);
  mix(static_cast<std::uint64_t>(len_adjust));
  mix_bytes(footer);
  mix(recheck);
  if (recheck) {
    mix(static_cast<std::uint64_t>(checksum.algo));
    mix(checksum.width);
    mix(checksum.field_pos.has_value());
    mix(checksum.field_pos.value_or(0));
    mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(checksum.coverage_start)));
    mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(checksum.coverage_end)));
    mix(checksum.big_endian);
  }
  return h;
}

ParserEngine::ParserEngine(const ParserEngine& other)
    : installed_(other.installed_), states_(other.states()), total_(other.total_), errors_(other.errors_),
      dropped_(other.dropped_) {
  rebuild_groups();
}

ParserEngine& ParserEngine::operator=(const ParserEngine& other) {
  if (this != &other) {
    installed_ = other.installed_;
    states_ = other.states();
    total_ = other.total_;
    errors_ = other.errors_;
    dropped_ = other.dropped_;
    rebuild_groups();
  }
  return *this;
}

const std::vector<ParserEngine::Plan>& ParserEngine::plans() const {
  static const std::vector<Plan> none;
  return installed_ ? installed_->plans : none;
}

// Groups from the plans; each group starts from its first member's state.
void ParserEngine::rebuild_groups() {
  const std::vector<Plan>& plan_list = plans();
  groups_.clear();
  group_of_.assign(plan_list.size(), kNoGroup);
  rank_of_.assign(plan_list.size(), 0);
  // Groups by scan hash, so each template is compared only with the groups that may share its scan.
  std::unordered_map<std::size_t, std::vector<std::size_t>> groups_by_hash;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t t = states_[i].template_index;
    if (t >= plan_list.size() || !plan_list[t].enabled) continue;
    std::vector<std::size_t>& alike = groups_by_hash[plan_list[t].scan_hash()];
    const auto found = std::find_if(alike.begin(), alike.end(), [&](std::size_t c) {
      return plan_list[groups_[c].members.front()].same_scan(plan_list[t]);
    });
    std::size_t at;
    if (found != alike.end()) {
      at = *found;
    } else {
      at = groups_.size();
      groups_.emplace_back().st = states_[i];
      alike.push_back(at);
    }
    Group& g = groups_[at];
    rank_of_[t] = static_cast<std::uint32_t>(g.members.size());
    g.members.push_back(t);
    group_of_[t] = at;
  }
  for (Group& g : groups_) {
    g.hits.assign(g.members.size(), {});
    // A lone member is checked as fast without the table, which costs 256 lists a group.
    if (g.members.size() < 2) continue;
    const Plan& first = plan_list[g.members.front()];
    for (const Plan::Disc& key : first.discs) {
      if (key.value.size() != 1) continue;
      std::vector<std::vector<std::uint32_t>> by_key(256);
      bool all = true;
      for (std::uint32_t r = 0; r < g.members.size() && all; ++r) {
        const Plan& p = plan_list[g.members[r]];
        const auto it = std::find_if(p.discs.begin(), p.discs.end(),
                                     [&](const Plan::Disc& d) { return d.offset == key.offset && d.value.size() == 1; });
        if (it == p.discs.end()) all = false;
        else by_key[it->value[0]].push_back(r);
      }
      if (all) {
        g.keyed = true;
        g.key_offset = key.offset;
        g.by_key = std::move(by_key);
        g.key_only.assign(g.members.size(), false);
        for (std::uint32_t r = 0; r < g.members.size(); ++r) g.key_only[r] = plan_list[g.members[r]].discs.size() == 1;
        break;
      }
    }
  }
}

const std::vector<FrameTemplate>& ParserEngine::templates() const {
  static const std::vector<FrameTemplate> none;
  return installed_ ? installed_->templates : none;
}

const std::vector<TemplateState>& ParserEngine::states() const {
  for (const Group& g : groups_) {
    for (std::size_t t : g.members) {
      TemplateState& s = states_[t];
      s = g.st;
      s.template_index = t;
    }
  }
  return states_;
}

std::optional<std::string> ParserEngine::install_rules(ParseRules rules) {
  Compiled compiled = compile(std::move(rules));
  if (!compiled.refusal) adopt(compiled.engine);
  return compiled.refusal;
}

ParserEngine::Compiled ParserEngine::compile(ParseRules rules) {
  Compiled out;
  if ((out.refusal = validate_rules(rules))) return out;
  ParserEngine& e = out.engine;
  auto installed = std::make_shared<Installed>();
  installed->templates = std::move(rules.templates);
  installed->plans.reserve(installed->templates.size());
  for (const FrameTemplate& t : installed->templates) installed->plans.push_back(Plan::of(t));
  e.installed_ = std::move(installed);
  e.states_.resize(e.installed_->templates.size());
  for (std::size_t i = 0; i < e.states_.size(); ++i) e.states_[i].template_index = i;
  e.rebuild_groups();
  return out;
}

// found_ stays: its storage is reused by the next chunks whatever the rules.
void ParserEngine::adopt(ParserEngine& fresh) {
  std::swap(installed_, fresh.installed_);
  std::swap(states_, fresh.states_);
  std::swap(groups_, fresh.groups_);
  std::swap(group_of_, fresh.group_of_);
  std::swap(rank_of_, fresh.rank_of_);
  std::swap(total_, fresh.total_);
  std::swap(errors_, fresh.errors_);
  std::swap(dropped_, fresh.dropped_);
}

void ParserEngine::reset_after_clear() {
  total_ = errors_ = dropped_ = 0;
  auto reset = [](TemplateState& st) {
    st.buf.clear();
    st.in_frame = false;
    st.failed.clear();
    st.held = 0;
  };
  for (TemplateState& st : states_) reset(st);
  for (Group& g : groups_) reset(g.st);
}

void ParserEngine::scan(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start) {
  for (Group& g : groups_) {
    g.arena.clear();
    g.done.clear();
    g.dropped = 0;
    extract(plans()[g.members.front()], g, chunk, chunk_start);
    dropped_ += g.dropped * g.members.size();
    sort_done(g);
  }
}

void ParserEngine::find(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, Found& found) {
  found.frames.clear();
  found.arena.clear();
  found.installed = installed_;
  if (!chunk.empty()) {
    scan(chunk, chunk_start);
    const std::vector<Plan>& plan_list = plans();
    for (std::size_t t = 0; t < group_of_.size(); ++t) {
      if (group_of_[t] == kNoGroup) continue;
      const Group& g = groups_[group_of_[t]];
      const ChecksumPlan& check = plan_list[t].checksum;
      for (const std::uint32_t k : g.hits[rank_of_[t]]) {
        const Group::Done& d = g.done[k];
        const bool valid = d.passed || check.passes(g.frame(d));
        ++total_;
        if (!valid) ++errors_;
        Found::Frame& f = found.frames.emplace_back();
        f.seq = d.frame_start;
        f.len = static_cast<std::uint32_t>(d.len);
        f.tpl = static_cast<std::uint32_t>(t);
        f.valid = valid;
        f.in_arena = !d.in_chunk;
        if (d.in_chunk) {
          f.at = static_cast<std::size_t>(d.in_chunk - chunk.data());
        } else {
          f.at = found.arena.size();
          const auto bytes = g.frame(d);
          found.arena.insert(found.arena.end(), bytes.begin(), bytes.end());
        }
      }
    }
  }
  found.total = total_;
  found.errors = errors_;
  found.dropped = dropped_;
}

const std::string& ParserEngine::Found::tpl_id(const Frame& f) const { return installed->templates[f.tpl].id; }

std::size_t ParserEngine::Found::write_from(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                            std::vector<FrameRow>& rows, std::size_t used) const {
  // A row written over mostly holds its template's texts already.
  auto lend = [](Text& to, const std::string& s) {
    const Text t = Text::borrow(s);
    if (!to.same_storage(t)) to = t;
  };
  if (frames.empty()) return used;
  const std::vector<Plan>& plans = installed->plans;
  const std::shared_ptr<const void> keep = installed;
  for (const Frame& f : frames) {
    const Plan& plan = plans[f.tpl];
    const std::span<const std::uint8_t> buf = f.in_arena ? std::span<const std::uint8_t>(arena).subspan(f.at, f.len)
                                                         : chunk.subspan(f.at, f.len);
    FrameRow& row = used < rows.size() ? rows[used] : rows.emplace_back();
    ++used;
    lend(row.tpl_id, plan.tpl->id);
    lend(row.tpl_name, plan.tpl->name);
    lend(row.color, plan.tpl->color);
    row.ts_ms = ts_ms;
    row.seq = f.seq;
    row.len = f.len;
    row.valid = f.valid;
    if (f.valid) {
      if (row.error) row.error.reset();
      plan.fields.decode_over(buf, row.fields);
    } else {
      row.fields.clear();
      plan.checksum.verify(buf, row.error.emplace());
    }
    row.bytes.assign(buf.begin(), buf.end());
    if (row.keep != keep) row.keep = keep;
  }
  return used;
}

void ParserEngine::Found::write_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                     std::vector<FrameRow>& rows) const {
  const std::size_t used = write_from(chunk, ts_ms, rows, 0);
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(used), rows.end());
}

void ParserEngine::Found::append_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                      std::vector<FrameRow>& rows) const {
  write_from(chunk, ts_ms, rows, rows.size());
}

void ParserEngine::feed(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                        std::vector<FrameRow>& rows) {
  if (chunk.empty()) return;
  if (!found_) found_ = std::make_unique<Found>();
  find(chunk, chunk_start, *found_);
  found_->append_rows(chunk, ts_ms, rows);
}

void ParserEngine::refill(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                          std::vector<FrameRow>& rows) {
  if (!found_) found_ = std::make_unique<Found>();
  find(chunk, chunk_start, *found_);
  found_->write_rows(chunk, ts_ms, rows);
}

// Hands each completed frame to the members whose discriminators it matches.
void ParserEngine::sort_done(Group& g) {
  auto discs_match = [](const std::vector<Plan::Disc>& discs, std::span<const std::uint8_t> buf) {
    const std::uint64_t len = buf.size();
    for (const Plan::Disc& d : discs) {
      if (d.offset > len || d.value.size() > len - d.offset ||
          !same_bytes(buf.data() + d.offset, d.value.data(), d.value.size()))
        return false;
    }
    return true;
  };
  for (auto& h : g.hits) h.clear();
  for (std::uint32_t k = 0; k < g.done.size(); ++k) {
    const Group::Done& d = g.done[k];
    const auto frame = g.frame(d);
    if (g.keyed) {
      if (g.key_offset >= d.len) continue;
      for (const std::uint32_t r : g.by_key[frame[g.key_offset]]) {
        if (g.key_only[r] || discs_match(plans()[g.members[r]].discs, frame)) g.hits[r].push_back(k);
      }
    } else {
      for (std::uint32_t r = 0; r < g.members.size(); ++r) {
        if (discs_match(plans()[g.members[r]].discs, frame)) g.hits[r].push_back(k);
      }
    }
  }
}

// One pass of a group's scan over `n` bytes whose first has stream offset `base`: the header
// search, then one step per boundary mode for each byte of an open frame.
struct ParserEngine::Scan {
  const Plan& plan;
  Group& g;
  std::span<const std::uint8_t> chunk;
  std::uint64_t chunk_start;
  const std::uint8_t* src;
  std::size_t n;
  std::uint64_t base;
  TemplateState& st = g.st;
  std::vector<std::uint8_t>& buf = st.buf;
  const std::uint8_t* header = plan.header.data();
  std::size_t h = plan.header.size();

  // Answers n, or the index of the byte on which the open frame failed and is to be scanned
  // again from its second byte.
  [[gnu::always_inline]] inline std::size_t run();
  // Once no byte of a failed frame after its first can begin a frame any more (`next` is the
  // offset of the next byte to scan), it is an error row after all.
  static void settle_failed(Group& g, std::uint64_t next);

 private:
  enum class Step : std::uint8_t { Go, Rescan };
  // Cuts runs of bytes that cannot begin a header; false when none is left.
  [[gnu::always_inline]] inline bool skip_noise(std::size_t& i);
  [[gnu::always_inline]] inline void search(std::uint64_t o);
  [[gnu::always_inline]] inline void footer_step(std::size_t& i, std::uint64_t o);
  [[gnu::always_inline]] inline void fixed_step(std::size_t& i);
  [[gnu::always_inline]] inline Step length_step(std::size_t& i, std::uint64_t o);

  // While a failed frame is undecided, its fate says whether what is dropped meanwhile counts.
  void count_dropped(std::uint64_t k) { (st.failed.empty() ? g.dropped : st.held) += k; }
  bool ends_with_header(std::size_t len) const { return len >= h && same_bytes(buf.data() + len - h, header, h); }
  void drop() {
    count_dropped(buf.size());
    buf.clear();
    st.in_frame = false;
  }
  // The open frame's first byte is dropped (or, on a failed check, the frame waits for its
  // verdict) and the bytes after it are scanned again.
  Step rescan(bool failed_check) {
    if (!st.failed.empty()) {
      ++st.held;
    } else if (failed_check) {
      st.failed = buf;
      st.failed_start = st.frame_start;
    } else {
      ++g.dropped;
    }
    return Step::Rescan;
  }
  [[gnu::always_inline]] inline bool resync(std::uint64_t o);
  // Appends the next `count` bytes after index i at once; the caller has made sure that none of
  // them would end, drop or restart the frame.
  void take(std::size_t& i, std::size_t count) {
    const std::size_t at = buf.size();
    buf.resize(at + count);
    std::memcpy(buf.data() + at, src + i + 1, count);
    i += count;
  }
  // Up to `limit` bytes after index i that are not a header's last byte.
  std::size_t before_header_end(std::size_t i, std::size_t limit) const {
    if (h == 0 || limit == 0) return limit;
    const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i + 1, header[h - 1], limit));
    return p ? static_cast<std::size_t>(p - (src + i + 1)) : limit;
  }
  [[gnu::always_inline]] inline void finish(bool passed);
  // The frame that is `len` bytes of `at`, starting at stream offset `start`.
  void keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed);

  // While nothing is carried (no byte held, no frame open, none failed and waiting), frames that
  // lie whole in src and that their own bytes settle are taken straight from src, the bytes
  // before each header dropped. Stops with i at the first byte the steps below must see; false
  // once no header is left in src (nothing more for it to take).
  [[gnu::always_inline]] inline bool take_settled(std::size_t& i);
  bool nothing_carried() const { return !st.in_frame && buf.empty() && st.failed.empty(); }
  // The first whole header at or after i, or n.
  std::size_t find_header(std::size_t i) const {
    if (n - i >= h && src[i] == header[0] && same_bytes(src + i + 1, header + 1, h - 1)) return i;  // mostly: a frame follows a frame
    while (n - i >= h) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i, header[0], n - i - h + 1));
      if (!p) break;
      const std::size_t q = static_cast<std::size_t>(p - src);
      if (same_bytes(p + 1, header + 1, h - 1)) return q;
      i = q + 1;
    }
    return n;
  }
  // A header ending at one of the frame's indices first..last (restarting the frame there).
  bool header_ends_within(const std::uint8_t* f, std::size_t first, std::size_t last) const {
    if (h == 0) return false;
    const std::uint8_t h_last = header[h - 1];
    for (std::size_t j = first; j <= last; ++j) {
      if (f[j] == h_last && same_bytes(f + j + 1 - h, header, h)) return true;
    }
    return false;
  }
  // The length of the frame opening at src[q] when it ends in src and the steps below would
  // complete it without a drop, a restart or a failed check (passed: its check was made); 0
  // otherwise.
  [[gnu::always_inline]] inline std::size_t settled_length(std::size_t q, bool& passed) const;
};

void ParserEngine::extract(const Plan& plan, Group& g, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start) {
  TemplateState& st = g.st;
  // A failed frame is scanned again from its second byte: the part that came in earlier chunks
  // from `replay` (which always ends where the chunk begins), the rest from the chunk at `at`.
  g.replay.clear();
  std::size_t at = 0;
  std::size_t rp = 0;
  for (;;) {
    const bool from_replay = rp < g.replay.size();
    const std::size_t count = from_replay ? g.replay.size() - rp : chunk.size() - at;
    const std::uint8_t* src = from_replay ? g.replay.data() + rp : chunk.data() + at;
    const std::uint64_t base = from_replay ? chunk_start - count : chunk_start + at;
    const std::size_t k = Scan{plan, g, chunk, chunk_start, src, count, base}.run();
    if (k == count) {
      if (!from_replay) break;
      rp = g.replay.size();
      continue;
    }
    const std::uint64_t again = st.frame_start + 1;
    if (again >= chunk_start) {
      at = static_cast<std::size_t>(again - chunk_start);
      g.replay.clear();
      rp = 0;
    } else {
      const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(st.buf.size() - 1, chunk_start - again));
      g.replay_next.assign(st.buf.begin() + 1, st.buf.begin() + 1 + static_cast<std::ptrdiff_t>(keep));
      if (from_replay)
        g.replay_next.insert(g.replay_next.end(), g.replay.begin() + static_cast<std::ptrdiff_t>(rp + k + 1), g.replay.end());
      std::swap(g.replay, g.replay_next);
      rp = 0;
      at = 0;
    }
    st.buf.clear();
    st.in_frame = false;
  }
  if (!st.failed.empty()) Scan::settle_failed(g, chunk_start + chunk.size());
}

void ParserEngine::Scan::settle_failed(Group& g, std::uint64_t next) {
  TemplateState& st = g.st;
  const std::uint64_t live = next - st.buf.size();  // the first byte still held
  if (live < st.failed_start + st.failed.size()) return;
  g.done.push_back({nullptr, g.arena.size(), st.failed.size(), st.failed_start, false});
  g.arena.insert(g.arena.end(), st.failed.begin(), st.failed.end());
  g.dropped += st.held - (st.failed.size() - 1);  // those bytes are in the row
  st.failed.clear();
  st.held = 0;
}

void ParserEngine::Scan::keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed) {
  if (start >= chunk_start) {
    // The frame is the chunk's own bytes from its first one on: no copy needed.
    const std::uint8_t* in_chunk = chunk.data() + (start - chunk_start);
    assert(start - chunk_start + len <= chunk.size() && std::equal(at, at + len, in_chunk));
    g.done.push_back({in_chunk, 0, len, start, passed});
  } else {
    g.done.push_back({nullptr, g.arena.size(), len, start, passed});
    g.arena.insert(g.arena.end(), at, at + len);
  }
}

void ParserEngine::Scan::finish(bool passed) {
  keep(buf.data(), buf.size(), st.frame_start, passed);
  buf.clear();
  st.in_frame = false;
}

std::size_t ParserEngine::Scan::settled_length(std::size_t q, bool& passed) const {
  const std::uint8_t* f = src + q;
  const std::size_t room = n - q;
  // The byte that completes the header opens the frame; the steps look at the bytes after it.
  const std::size_t first = std::max<std::size_t>(h, 1);
  switch (plan.mode) {
    case BoundaryMode::FixedLength:
      return plan.fixed_usable && plan.fixed_len <= room ? static_cast<std::size_t>(plan.fixed_len) : 0;
    case BoundaryMode::LengthField: {
      if (plan.len_end > room) return 0;
      const std::int64_t frame_len = plan.frame_length(f);
      // The length is first judged once it is complete and the frame has a byte past its opening one.
      const std::uint64_t judged = std::max<std::uint64_t>(plan.len_end, first + 1);
      if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len ||
          static_cast<std::uint64_t>(frame_len) < judged || static_cast<std::uint64_t>(frame_len) > room)
        return 0;
      const std::size_t len = static_cast<std::size_t>(frame_len);
      // A header ending before the length is complete (without a check: before the frame's last
      // byte) restarts the frame.
      const std::size_t open_until = plan.recheck ? static_cast<std::size_t>(plan.len_end) : len;
      if (open_until >= first + 2 && header_ends_within(f, first, open_until - 2)) return 0;
      if (plan.recheck) {
        if (!plan.checksum.passes(std::span<const std::uint8_t>(f, len))) return 0;
        passed = true;
      }
      return len;
    }
    case BoundaryMode::Footer: {
      const std::size_t fl = plan.footer.size();
      if (fl == 0) return 0;
      const std::uint8_t f_last = plan.footer[fl - 1];
      const int h_last = h > 0 ? header[h - 1] : -1;
      const std::size_t limit = std::min<std::uint64_t>(room, plan.max_len);
      for (std::size_t j = first; j < limit; ++j) {
        const std::uint8_t x = f[j];
        if (x != f_last && x != h_last) continue;
        if (x == f_last && j + 1 >= fl && same_bytes(f + j + 1 - fl, plan.footer.data(), fl)) return j + 1;
        if (x == h_last && same_bytes(f + j + 1 - h, header, h)) return 0;
      }
      return 0;  // not ended within maxLength (dropped) or not within src
    }
    case BoundaryMode::Unknown: break;
  }
  return 0;
}

bool ParserEngine::Scan::take_settled(std::size_t& i) {
  for (;;) {
    std::size_t q = i;
    if (h > 0) {
      q = find_header(i);
      if (q == n) return false;
    } else if (i == n) {
      return true;
    }
    bool passed = false;
    const std::size_t len = settled_length(q, passed);
    g.dropped += q - i;
    i = q;
    if (len == 0) return true;
    keep(src + q, len, base + q, passed);
    i = q + len;
  }
}

// A header at the end of an open frame restarts the frame there.
bool ParserEngine::Scan::resync(std::uint64_t o) {
  const std::size_t len = buf.size();
  if (h > 0 && len > h && buf[len - 1] == header[h - 1] && ends_with_header(len)) {
    count_dropped(len - h);
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len - h));
    st.frame_start = o - h + 1;
    return true;
  }
  return false;
}

std::size_t ParserEngine::Scan::run() {
  bool settled_left = plan.mode != BoundaryMode::Unknown;
  for (std::size_t i = 0; i < n; ++i) {
    if (settled_left && nothing_carried()) {
      settled_left = take_settled(i);
      if (i == n) break;
    }
    if (!st.failed.empty()) settle_failed(g, base + i);
    if (!st.in_frame && !skip_noise(i)) break;
    const std::uint64_t o = base + i;
    buf.push_back(src[i]);
    if (!st.in_frame) {
      search(o);
      continue;
    }
    switch (plan.mode) {
      case BoundaryMode::Footer: footer_step(i, o); break;
      case BoundaryMode::FixedLength: fixed_step(i); break;
      case BoundaryMode::LengthField:
        if (length_step(i, o) == Step::Rescan) return i;
        break;
      case BoundaryMode::Unknown: drop(); break;
    }
  }
  return n;
}

bool ParserEngine::Scan::skip_noise(std::size_t& i) {
  if (h == 0 || !buf.empty() || src[i] == header[0]) return true;
  // From an empty buffer, every h + 1 bytes without the header's first byte are cut together.
  const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i, header[0], n - i));
  const std::size_t run = p ? static_cast<std::size_t>(p - src) - i : n - i;
  const std::size_t skip = run < h + 1 ? 0 : run - run % (h + 1);  // mostly 0: a frame follows a frame
  count_dropped(skip);
  i += skip;
  return i < n;
}

// The byte at offset o was just appended while no frame is open.
void ParserEngine::Scan::search(std::uint64_t o) {
  const std::size_t len = buf.size();
  if (h == 0) {
    st.in_frame = true;
    st.frame_start = o;
  } else {
    if (len < h) return;
    if (buf[len - 1] == header[h - 1] && ends_with_header(len)) {
      if (len > h) {
        count_dropped(len - h);
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len - h));
      }
      st.in_frame = true;
      st.frame_start = o - h + 1;
    } else {
      if (len > h) {
        std::uint64_t cut = 0;
        while (buf.size() > h) {
          const auto* p = static_cast<const std::uint8_t*>(std::memchr(buf.data() + 1, header[0], buf.size() - 1));
          const std::size_t k = p ? static_cast<std::size_t>(p - buf.data()) : buf.size();
          cut += k;
          buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k));
        }
        count_dropped(cut);
      }
      return;
    }
  }
  // A fixed length equal to the header (or 1 without one) completes on the byte that opens it.
  if (plan.mode == BoundaryMode::FixedLength && plan.fixed_usable && buf.size() == plan.fixed_len) finish(false);
}

void ParserEngine::Scan::footer_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  const std::size_t f = plan.footer.size();
  if (f == 0) {
    drop();
  } else if (len >= f && buf[len - 1] == plan.footer[f - 1] && same_bytes(buf.data() + len - f, plan.footer.data(), f)) {
    finish(false);
  } else if (len >= plan.max_len) {
    drop();
  } else if (!resync(o)) {
    // Bytes that are neither a footer's nor a header's last byte only wait, up to maxLength - 1.
    const std::uint8_t f_last = plan.footer[f - 1];
    const int h_last = h > 0 ? header[h - 1] : -1;
    const std::size_t limit = std::min<std::uint64_t>(n - i - 1, plan.max_len - 1 - len);
    std::size_t k = 0;
    while (k < limit) {
      const std::uint8_t x = src[i + 1 + k];
      if (x == f_last || x == h_last) break;
      ++k;
    }
    if (k > 0) take(i, k);
  }
}

void ParserEngine::Scan::fixed_step(std::size_t& i) {
  const std::size_t len = buf.size();
  if (!plan.fixed_usable || len > plan.fixed_len) {
    drop();
  } else if (len == plan.fixed_len) {
    finish(false);
  } else {
    // Nothing inside a fixed-length frame is looked at: take the rest of it in one go.
    const std::size_t want = static_cast<std::size_t>(plan.fixed_len - len);
    const std::size_t count = std::min(want, n - i - 1);
    if (count > 0) {
      take(i, count);
      if (count == want) finish(false);
    }
  }
}

ParserEngine::Scan::Step ParserEngine::Scan::length_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  if (len > plan.max_len) {
    if (plan.recheck) return rescan(false);
    drop();
    return Step::Go;
  }
  if (len < plan.len_end) {
    // Before the length is complete, too, only a header's last byte can change anything.
    if (!resync(o)) {
      const std::size_t limit = before_header_end(i, std::min<std::uint64_t>({n - i - 1, plan.len_end - len - 1, plan.max_len - len}));
      if (limit > 0) take(i, limit);
    }
    return Step::Go;
  }
  const std::int64_t frame_len = plan.frame_length(buf.data());
  if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len || static_cast<std::uint64_t>(frame_len) < len) {
    if (plan.recheck) return rescan(false);
    drop();
    return Step::Go;
  }
  if (static_cast<std::uint64_t>(frame_len) == len) {
    if (!plan.recheck) {
      finish(false);
      return Step::Go;
    }
    if (!plan.checksum.passes(buf)) return rescan(true);
    if (!st.failed.empty()) {
      // A valid frame began inside the failed one: that one's bytes were only dropped ones.
      g.dropped += st.held + 1;
      st.failed.clear();
      st.held = 0;
    }
    finish(true);
    return Step::Go;
  }
  // Up to one byte short of the length, only a header's last byte can change anything (and
  // nothing at all when the checksum decides).
  std::size_t limit = std::min<std::uint64_t>(n - i - 1, static_cast<std::uint64_t>(frame_len) - len - 1);
  if (!plan.recheck) {
    if (resync(o)) return Step::Go;
    limit = before_header_end(i, limit);
  }
  if (limit > 0) take(i, limit);
  return Step::Go;
}

}  // namespace velkor
