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

// A span added at the end, its fields stored one by one: a span built whole and copied is
// read back before its stores are done.
template <class S>
[[gnu::always_inline]] inline void push_span(std::vector<S>& v, std::uint64_t start, std::uint64_t end) {
  S& s = v.emplace_back();
  s.start = start;
  s.end = end;
}

// The rare case of add_to_union: s begins before the last span.
template <class S>
[[gnu::noinline]] void merge_into_union(std::vector<S>& v, S s) {
  std::size_t i = v.size();
  while (i > 0 && v[i - 1].end >= s.start) --i;
  std::size_t j = i;
  for (; j < v.size() && v[j].start <= s.end; ++j) {
    s.start = std::min(s.start, v[j].start);
    s.end = std::max(s.end, v[j].end);
  }
  if (j == i) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), s);
  } else {
    v[i] = s;
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i + 1), v.begin() + static_cast<std::ptrdiff_t>(j));
  }
}

// Adds [s.start, s.end) to spans kept sorted, apart and merged where they touch; new spans
// mostly come at the end, past the last span or over its end.
template <class S>
[[gnu::always_inline]] inline void add_to_union(std::vector<S>& v, S s) {
  if (v.empty() || v.back().end < s.start) {
    push_span(v, s.start, s.end);
  } else if (v.back().start <= s.start) {
    v.back().end = std::max(v.back().end, s.end);
  } else {
    merge_into_union(v, s);
  }
}

// The first index of [0, n) where pred, true for a prefix, is false: a binary search whose steps
// are selects rather than branches, as the places looked for here are not to be foreseen.
template <class Pred>
[[gnu::always_inline]] inline std::size_t partition_at(std::size_t n, Pred pred) {
  if (n == 0) return 0;
  std::size_t base = 0;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = pred(base + half) ? base + half : base;
    n -= half;
  }
  return base + (pred(base) ? 1 : 0);
}

// Adds s to spans kept by start; they mostly come in order, so the place is looked for from the end.
template <class S>
inline void insert_by_start(std::vector<S>& v, S s) {
  if (v.empty() || v.back().start <= s.start) {
    push_span(v, s.start, s.end);
    return;
  }
  std::size_t i = v.size();
  while (i > 0 && v[i - 1].start > s.start) --i;
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), s);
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
  p.len_judged = std::max<std::uint64_t>(p.len_end, std::max<std::size_t>(p.header.size(), 1) + 1);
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
  p.checked = p.checksum.algo != ChecksumAlgo::None &&
              (p.mode == BoundaryMode::LengthField || (p.mode == BoundaryMode::FixedLength && p.fixed_usable) ||
               (p.mode == BoundaryMode::Footer && !p.footer.empty()));
  p.holds_after = p.checked ? 0 : !p.header.empty() ? 1 : kHoldsNone;
  return p;
}

std::int64_t ParserEngine::Plan::wide_frame_length(const std::uint8_t* frame) const {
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
         len_big == o.len_big && len_adjust == o.len_adjust && footer == o.footer && checked == o.checked &&
         (!checked || checksum == o.checksum);
}

// Agrees with same_scan: plans that scan alike hash alike.
std::size_t ParserEngine::Plan::scan_hash() const {
  std::size_t h = 0;
  auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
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
  mix(checked);
  if (checked) {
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

// A copy goes on from the same scan states; its own listing storage starts empty.
ParserEngine::ParserEngine(const ParserEngine& other)
    : installed_(other.installed_),
      states_(other.states_),
      groups_(other.groups_),
      group_of_(other.group_of_),
      rank_of_(other.rank_of_),
      valid_recent_(other.valid_recent_),
      total_(other.total_),
      errors_(other.errors_),
      dropped_(other.dropped_) {}

ParserEngine& ParserEngine::operator=(const ParserEngine& other) {
  if (this != &other) {
    installed_ = other.installed_;
    states_ = other.states_;
    groups_ = other.groups_;
    group_of_ = other.group_of_;
    rank_of_ = other.rank_of_;
    valid_recent_ = other.valid_recent_;
    total_ = other.total_;
    errors_ = other.errors_;
    dropped_ = other.dropped_;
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
    g.unsorted.assign(g.members.size(), 0);
    g.member.assign(g.members.size(), {});
    // A lone member is checked as fast without the table, which costs 256 lists a group.
    if (g.members.size() < 2) continue;
    const Plan& first = plan_list[g.members.front()];
    for (const Plan::Disc& key : first.discs) {
      if (key.value.size() != 1) continue;
      std::vector<std::vector<std::uint32_t>> by_key(256);
      bool all = true;
      for (std::uint32_t r = 0; r < g.members.size() && all; ++r) {
        const Plan& p = plan_list[g.members[r]];
        const auto it = std::find_if(p.discs.begin(), p.discs.end(), [&](const Plan::Disc& d) {
          return d.offset == key.offset && d.value.size() == 1;
        });
        if (it == p.discs.end())
          all = false;
        else
          by_key[it->value[0]].push_back(r);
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
  std::swap(valid_recent_, fresh.valid_recent_);
  std::swap(total_, fresh.total_);
  std::swap(errors_, fresh.errors_);
  std::swap(dropped_, fresh.dropped_);
}

void ParserEngine::reset_after_clear() {
  total_ = errors_ = dropped_ = 0;
  auto reset = [](TemplateState& st) {
    st.buf.clear();
    st.in_frame = false;
    st.open.clear();
  };
  for (TemplateState& st : states_) reset(st);
  for (Group& g : groups_) {
    reset(g.st);
    g.member.assign(g.members.size(), {});
    g.cover.clear();
    g.failing.clear();
    g.counting = false;
  }
  valid_recent_.clear();
}

void ParserEngine::scan(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms) {
  for (Group& g : groups_) {
    g.arena.clear();
    g.done.clear();
    if (!g.done_sorted) std::fill(g.unsorted.begin(), g.unsorted.end(), 0);
    g.done_sorted = true;
    g.longest = 0;
    g.dropped = 0;
    for (auto& h : g.hits) h.clear();
    const Plan& plan = plans()[g.members.front()];
    extract(plan, g, chunk, chunk_start, ts_ms);
    if (!plan.checked) {
      dropped_ += g.dropped * g.members.size();
      sort_done(g);
    }
  }
}

bool ParserEngine::waiting() const {
  for (const Group& g : groups_) {
    for (const Group::Member& m : g.member) {
      if (!m.failed.empty()) return true;
    }
  }
  return false;
}

void ParserEngine::list_found(Found& found) {
  const std::vector<Plan>& plan_list = plans();
  for (std::size_t t = 0; t < group_of_.size(); ++t) {
    if (group_of_[t] == kNoGroup) continue;
    const Group& g = groups_[group_of_[t]];
    const ChecksumPlan& check = plan_list[t].checksum;
    for (const std::uint32_t k : g.hits[rank_of_[t]]) {
      const Group::Done& d = g.done[k];
      const bool valid = d.decided ? d.passed : d.passed || check.passes(g.frame(d));
      ++total_;
      if (!valid) ++errors_;
      Found::Frame& f = found.frames.emplace_back();
      f.seq = d.frame_start;
      f.len = static_cast<std::uint32_t>(d.len);
      f.tpl = static_cast<std::uint32_t>(t);
      f.valid = valid;
      f.ts = d.ts;
      f.in_arena = !d.in_chunk;
      if (d.in_chunk) {
        f.at = static_cast<std::size_t>(d.in_chunk - found.chunk_data);
      } else {
        f.at = found.arena.size();
        const auto bytes = g.frame(d);
        found.arena.insert(found.arena.end(), bytes.begin(), bytes.end());
      }
    }
  }
  found.total = total_;
  found.errors = errors_;
  found.dropped = dropped_;
}

void ParserEngine::find(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                        Found& found) {
  found.frames.clear();
  found.arena.clear();
  found.installed = installed_;
  found.chunk_data = chunk.data();
  if (!chunk.empty()) {
    scan(chunk, chunk_start, ts_ms);
    decide(false);
    list_found(found);
  } else {
    found.total = total_;
    found.errors = errors_;
    found.dropped = dropped_;
  }
}

void ParserEngine::settle(Found& found) {
  found.frames.clear();
  found.arena.clear();
  found.installed = installed_;
  found.chunk_data = nullptr;
  for (Group& g : groups_) {
    g.arena.clear();
    g.done.clear();
    if (!g.done_sorted) std::fill(g.unsorted.begin(), g.unsorted.end(), 0);
    g.done_sorted = true;
    g.longest = 0;
    for (auto& h : g.hits) h.clear();
  }
  decide(true);
  list_found(found);
}

void ParserEngine::settle(std::vector<FrameRow>& rows) {
  if (!found_) found_ = std::make_unique<Found>();
  settle(*found_);
  found_->append_rows({}, 0, rows);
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
    const std::span<const std::uint8_t> buf =
        f.in_arena ? std::span<const std::uint8_t>(arena).subspan(f.at, f.len) : chunk.subspan(f.at, f.len);
    FrameRow& row = used < rows.size() ? rows[used] : rows.emplace_back();
    ++used;
    lend(row.tpl_id, plan.tpl->id);
    lend(row.tpl_name, plan.tpl->name);
    lend(row.color, plan.tpl->color);
    row.ts_ms = f.ts ? f.ts : ts_ms;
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
    // mostly the size it had: a plain copy over it
    if (row.bytes.size() != buf.size()) row.bytes.resize(buf.size());
    if (!buf.empty()) std::memcpy(row.bytes.data(), buf.data(), buf.size());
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
  find(chunk, chunk_start, ts_ms, *found_);
  found_->append_rows(chunk, ts_ms, rows);
}

void ParserEngine::refill(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                          std::vector<FrameRow>& rows) {
  if (!found_) found_ = std::make_unique<Found>();
  find(chunk, chunk_start, ts_ms, *found_);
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

// One pass of a group's scan over the `n` bytes of the chunk (`src`, the first at stream offset
// `base`): the header search, then one step per boundary mode for each byte of an open frame;
// templates with a checksum take the candidate steps instead.
struct ParserEngine::Scan {
  using Candidate = TemplateState::Candidate;
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  const Plan& plan;
  Group& g;
  std::span<const std::uint8_t> chunk;
  std::uint64_t chunk_start;
  const std::uint8_t* src = chunk.data();
  std::size_t n = chunk.size();
  std::uint64_t base = chunk_start;
  TemplateState& st = g.st;
  std::vector<std::uint8_t>& buf = st.buf;
  const std::uint8_t* header = plan.header.data();
  std::size_t h = plan.header.size();
  // The byte that completes the header opens the frame; the steps look at the bytes after it.
  std::size_t first = std::max<std::size_t>(h, 1);
  std::uint64_t ts = 0;
  const std::vector<Plan>* all = nullptr;  // every template's plan, for the members' discriminators

  [[gnu::always_inline]] inline void run();
  void run_checked();

 private:
  // Cuts runs of bytes that cannot begin a header; false when none is left.
  [[gnu::always_inline]] inline bool skip_noise(std::size_t& i);
  [[gnu::always_inline]] inline void search(std::uint64_t o);
  [[gnu::always_inline]] inline void footer_step(std::size_t& i, std::uint64_t o);
  [[gnu::always_inline]] inline void fixed_step(std::size_t& i);
  [[gnu::always_inline]] inline void length_step(std::size_t& i, std::uint64_t o);

  bool ends_with_header(std::size_t len) const { return len >= h && same_bytes(buf.data() + len - h, header, h); }
  void drop() {
    g.dropped += buf.size();
    buf.clear();
    st.in_frame = false;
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
  // Up to `limit` bytes from index i on that are not the last byte of a header (or, when
  // `footer_too`, of the footer).
  std::size_t quiet_run(std::size_t i, std::size_t limit, bool footer_too) const {
    if (limit == 0) return 0;
    const auto* from = src + i;
    std::size_t k = limit;
    if (h > 0) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(from, header[h - 1], k));
      if (p) k = static_cast<std::size_t>(p - from);
    }
    if (footer_too && k > 0) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(from, plan.footer.back(), k));
      if (p) k = static_cast<std::size_t>(p - from);
    }
    return k;
  }
  std::size_t before_header_end(std::size_t i, std::size_t limit) const { return quiet_run(i + 1, limit, false); }
  [[gnu::always_inline]] inline void finish();
  // The frame that is `len` bytes of `at`, starting at stream offset `start`.
  void keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed);

  // While nothing is carried (no byte held, no frame open, no candidate undecided), frames that
  // lie whole in src and that their own bytes settle are taken straight from src, the bytes
  // before each header dropped. Stops with i at the first byte the steps below must see; false
  // once no header is left in src (nothing more for it to take).
  [[gnu::always_inline]] inline bool take_settled(std::size_t& i);
  bool nothing_carried() const { return !st.in_frame && buf.empty(); }
  // The first whole header at or after i, or n.
  std::size_t find_header(std::size_t i) const {
    if (n - i >= h && src[i] == header[0] && same_bytes(src + i + 1, header + 1, h - 1))
      return i;  // mostly: a frame follows a frame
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
  bool header_ends_within(const std::uint8_t* f, std::size_t from, std::size_t last) const {
    if (h == 0) return false;
    const std::uint8_t h_last = header[h - 1];
    for (std::size_t j = from; j <= last; ++j) {
      if (f[j] == h_last && same_bytes(f + j + 1 - h, header, h)) return true;
    }
    return false;
  }
  // The length of the frame opening at src[q] when it ends in src and the steps below would
  // complete it without a drop, a restart or a failed check (passed: its check was made); 0
  // otherwise.
  [[gnu::always_inline]] inline std::size_t settled_length(std::size_t q, bool& passed) const;
  // A length-field frame of `len` bytes at f (with a checksum): a candidate opened inside it that
  // ends before it and passes its check, which would then be the frame.
  [[gnu::always_inline]] inline bool inner_frame_ends_first(const std::uint8_t* f, std::size_t len) const;

  // ---- candidate steps (plan.checked) ----
  // The start of a header cut by src's end, at or after index i (no whole header there), or n.
  std::size_t tail_header_start(std::size_t i) const {
    if (h < 2) return n;
    for (std::size_t p = std::max(i, n + 1 >= h ? n + 1 - h : 0); p < n; ++p) {
      if (same_bytes(src + p, header, n - p)) return p;
    }
    return n;
  }
  // Frames that lie whole in src from index i on, with no header inside them, while nothing is
  // carried; answers the index of the first header the byte-wise steps must see, or n.
  std::size_t take_whole(std::size_t i);
  // The candidate's bytes: in buf, or (`in_src`) in src at its start.
  std::span<const std::uint8_t> bytes_of(const Candidate& c) const {
    return {buf.data() + (c.start - st.frame_start), static_cast<std::size_t>(c.end - c.start)};
  }
  // A candidate whose end is known: its check, then its row or its wait by member. `InOrder`: no
  // frame listed in this chunk begins after it (take_whole's, which come by start).
  template <bool InOrder>
  void ended(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk);
  [[gnu::noinline]] void failed(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk);
  template <class Take>
  bool for_hit_members(std::span<const std::uint8_t> bytes, Take take) const;
  // The stream offset where a header whose first bytes end buf may begin, else buf's end.
  std::uint64_t partial_start() const;
};

void ParserEngine::extract(const Plan& plan, Group& g, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start,
                           std::uint64_t ts_ms) {
  Scan scan{plan, g, chunk, chunk_start};
  scan.ts = ts_ms;
  g.scanned = chunk_start + chunk.size();
  scan.all = &plans();
  if (plan.checked) {
    if (!g.counting) {
      g.counting = true;
      g.counted = chunk_start;
    }
    scan.run_checked();
  } else {
    scan.run();
  }
}

void ParserEngine::Scan::keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed) {
  if (start >= chunk_start) {
    // The frame is the chunk's own bytes from its first one on: no copy needed.
    const std::uint8_t* in_chunk = chunk.data() + (start - chunk_start);
    assert(start - chunk_start + len <= chunk.size() && std::equal(at, at + len, in_chunk));
    g.done.push_back({in_chunk, 0, start, ts, static_cast<std::uint32_t>(len), passed, false});
  } else {
    g.done.push_back({nullptr, g.arena.size(), start, ts, static_cast<std::uint32_t>(len), passed, false});
    g.arena.insert(g.arena.end(), at, at + len);
  }
}

void ParserEngine::Scan::finish() {
  keep(buf.data(), buf.size(), st.frame_start, false);
  buf.clear();
  st.in_frame = false;
}

bool ParserEngine::Scan::inner_frame_ends_first(const std::uint8_t* f, std::size_t len) const {
  // An inner candidate at p ends first when p + its length < len, its length being at least len_judged.
  if (len <= plan.len_judged + 1) return false;
  const std::size_t last = len - static_cast<std::size_t>(plan.len_judged) - 1;
  for (std::size_t p = 1; p <= last; ++p) {
    if (h > 0) {
      const auto* at = static_cast<const std::uint8_t*>(std::memchr(f + p, header[0], last - p + 1));
      if (!at) return false;  // mostly: no header byte inside
      p = static_cast<std::size_t>(at - f);
      if (!same_bytes(at + 1, header + 1, h - 1)) continue;
    }
    const std::int64_t l = plan.frame_length(f + p);
    if (l > 0 && static_cast<std::uint64_t>(l) >= plan.len_judged && static_cast<std::uint64_t>(l) < len - p &&
        plan.checksum.passes(std::span<const std::uint8_t>(f + p, static_cast<std::size_t>(l))))
      return true;
  }
  return false;
}

std::size_t ParserEngine::Scan::settled_length(std::size_t q, bool& passed) const {
  const std::uint8_t* f = src + q;
  const std::size_t room = n - q;
  auto checked_ok = [&](std::size_t len) {
    if (!plan.checksum.passes(std::span<const std::uint8_t>(f, len))) return false;
    passed = true;
    return true;
  };
  switch (plan.mode) {
    case BoundaryMode::FixedLength: {
      if (!plan.fixed_usable || plan.fixed_len > room) return 0;
      const std::size_t len = static_cast<std::size_t>(plan.fixed_len);
      return !plan.checked || checked_ok(len) ? len : 0;
    }
    case BoundaryMode::LengthField: {
      if (plan.len_end > room) return 0;
      const std::int64_t frame_len = plan.frame_length(f);
      if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len ||
          static_cast<std::uint64_t>(frame_len) < plan.len_judged || static_cast<std::uint64_t>(frame_len) > room)
        return 0;
      const std::size_t len = static_cast<std::size_t>(frame_len);
      if (plan.checked) return checked_ok(len) && !inner_frame_ends_first(f, len) ? len : 0;
      // A header ending before the frame's last byte restarts the frame.
      if (len >= first + 2 && header_ends_within(f, first, len - 2)) return 0;
      return len;
    }
    case BoundaryMode::Footer: {
      const std::size_t fl = plan.footer.size();
      if (fl == 0) return 0;
      const std::uint8_t f_last = plan.footer[fl - 1];
      // With a checksum a header copy is only another candidate, which cannot end first.
      const int h_last = h > 0 && !plan.checked ? header[h - 1] : -1;
      const std::size_t limit = std::min<std::uint64_t>(room, plan.max_len);
      for (std::size_t j = first; j < limit; ++j) {
        const std::uint8_t x = f[j];
        if (x != f_last && x != h_last) continue;
        if (x == f_last && j + 1 >= fl && same_bytes(f + j + 1 - fl, plan.footer.data(), fl))
          return !plan.checked || checked_ok(j + 1) ? j + 1 : 0;
        if (x == h_last && same_bytes(f + j + 1 - h, header, h)) return 0;
      }
      return 0;  // not ended within maxLength (dropped) or not within src
    }
    case BoundaryMode::Unknown:
      break;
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
    g.dropped += len - h;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len - h));
    st.frame_start = o - h + 1;
    return true;
  }
  return false;
}

void ParserEngine::Scan::run() {
  bool settled_left = plan.mode != BoundaryMode::Unknown;
  for (std::size_t i = 0; i < n; ++i) {
    if (settled_left && nothing_carried()) {
      settled_left = take_settled(i);
      if (i == n) break;
    }
    if (!st.in_frame && !skip_noise(i)) break;
    const std::uint64_t o = base + i;
    buf.push_back(src[i]);
    if (!st.in_frame) {
      search(o);
      continue;
    }
    switch (plan.mode) {
      case BoundaryMode::Footer:
        footer_step(i, o);
        break;
      case BoundaryMode::FixedLength:
        fixed_step(i);
        break;
      case BoundaryMode::LengthField:
        length_step(i, o);
        break;
      case BoundaryMode::Unknown:
        drop();
        break;
    }
  }
}

bool ParserEngine::Scan::skip_noise(std::size_t& i) {
  if (h == 0 || !buf.empty() || src[i] == header[0]) return true;
  // From an empty buffer, every h + 1 bytes without the header's first byte are cut together.
  const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i, header[0], n - i));
  const std::size_t run = p ? static_cast<std::size_t>(p - src) - i : n - i;
  const std::size_t skip = run < h + 1 ? 0 : run - run % (h + 1);  // mostly 0: a frame follows a frame
  g.dropped += skip;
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
        g.dropped += len - h;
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
        g.dropped += cut;
      }
      return;
    }
  }
  // A fixed length equal to the header (or 1 without one) completes on the byte that opens it.
  if (plan.mode == BoundaryMode::FixedLength && plan.fixed_usable && buf.size() == plan.fixed_len) finish();
}

void ParserEngine::Scan::footer_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  const std::size_t f = plan.footer.size();
  if (f == 0) {
    drop();
  } else if (len >= f && buf[len - 1] == plan.footer[f - 1] &&
             same_bytes(buf.data() + len - f, plan.footer.data(), f)) {
    finish();
  } else if (len >= plan.max_len) {
    drop();
  } else if (!resync(o)) {
    // Bytes that are neither a footer's nor a header's last byte only wait, up to maxLength - 1.
    const std::size_t k = quiet_run(i + 1, std::min<std::uint64_t>(n - i - 1, plan.max_len - 1 - len), true);
    if (k > 0) take(i, k);
  }
}

void ParserEngine::Scan::fixed_step(std::size_t& i) {
  const std::size_t len = buf.size();
  if (!plan.fixed_usable || len > plan.fixed_len) {
    drop();
  } else if (len == plan.fixed_len) {
    finish();
  } else {
    // Nothing inside a fixed-length frame is looked at: take the rest of it in one go.
    const std::size_t want = static_cast<std::size_t>(plan.fixed_len - len);
    const std::size_t count = std::min(want, n - i - 1);
    if (count > 0) {
      take(i, count);
      if (count == want) finish();
    }
  }
}

void ParserEngine::Scan::length_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  if (len > plan.max_len) {
    drop();
    return;
  }
  if (len < plan.len_end) {
    // Before the length is complete, too, only a header's last byte can change anything.
    if (!resync(o)) {
      const std::size_t limit =
          before_header_end(i, std::min<std::uint64_t>({n - i - 1, plan.len_end - len - 1, plan.max_len - len}));
      if (limit > 0) take(i, limit);
    }
    return;
  }
  const std::int64_t frame_len = plan.frame_length(buf.data());
  if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len ||
      static_cast<std::uint64_t>(frame_len) < len) {
    drop();
    return;
  }
  if (static_cast<std::uint64_t>(frame_len) == len) {
    finish();
    return;
  }
  // Up to one byte short of the length, only a header's last byte can change anything.
  if (resync(o)) return;
  const std::size_t limit =
      before_header_end(i, std::min<std::uint64_t>(n - i - 1, static_cast<std::uint64_t>(frame_len) - len - 1));
  if (limit > 0) take(i, limit);
}

// ---- templates with a checksum ----
//
// Every header opens a candidate frame whose end the boundary mode gives from its own bytes (its
// length field, the fixed length, the first footer). A candidate that ends is a frame of every
// member whose discriminators it hits and whose check passes, reported at once; a frame inside a
// frame, or overlapping one, is a frame too. One that hits a member's discriminators and fails
// its check waits for its verdict (ParserEngine::decide): an error row, unless a valid frame of
// that member begins inside it, a valid frame of any template holds its first byte (as far as
// that template tells frames from noise, Plan::holds_after), or it begins inside that member's
// previous error row. A member's bytes in no row of it and in no candidate that passed its check
// or missed its discriminators (a frame of another member) are counted as dropped once no frame
// can take them.

std::uint64_t ParserEngine::Scan::partial_start() const {
  const std::uint64_t end = st.frame_start + buf.size();
  if (h < 2) return end;
  const std::size_t len = buf.size();
  for (std::size_t p = len >= h - 1 ? len - (h - 1) : 0; p < len; ++p) {
    if (same_bytes(buf.data() + p, header, len - p)) return st.frame_start + p;
  }
  return end;
}

namespace {
template <class Discs>
[[gnu::always_inline]] inline bool discs_hit(const Discs& discs, std::span<const std::uint8_t> f) {
  const std::uint64_t len = f.size();
  for (const auto& d : discs) {
    if (d.offset > len || d.value.size() > len - d.offset ||
        !same_bytes(f.data() + d.offset, d.value.data(), d.value.size()))
      return false;
  }
  return true;
}
}  // namespace

// Calls take(r) for each member r whose discriminators the candidate's bytes hit; answers
// whether there was one.
template <class Take>
[[gnu::always_inline]] inline bool ParserEngine::Scan::for_hit_members(std::span<const std::uint8_t> bytes,
                                                                       Take take) const {
  bool any = false;
  if (g.keyed) {
    if (g.key_offset < bytes.size()) {
      for (const std::uint32_t r : g.by_key[bytes[g.key_offset]]) {
        if (g.key_only[r] || discs_hit((*all)[g.members[r]].discs, bytes)) {
          take(r);
          any = true;
        }
      }
    }
  } else {
    for (std::uint32_t r = 0; r < g.members.size(); ++r) {
      if (discs_hit((*all)[g.members[r]].discs, bytes)) {
        take(r);
        any = true;
      }
    }
  }
  return any;
}

template <bool InOrder>
void ParserEngine::Scan::ended(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk) {
  if (!plan.checksum.passes(bytes)) {
    failed(c, bytes, in_chunk);
    return;
  }
  const std::uint32_t k = static_cast<std::uint32_t>(g.done.size());
  const std::uint64_t len = bytes.size();
  // Before a frame listed already: then each member's own list is looked at.
  const bool behind = !InOrder && k > 0 && (c.start < g.top_start || (c.start == g.top_start && len < g.top_len));
  const bool any = for_hit_members(
      bytes, [&](std::uint32_t r) __attribute__((always_inline)) {
        std::vector<std::uint32_t>& hits = g.hits[r];
        if (behind && !hits.empty()) {
          const Group::Done& l = g.done[hits.back()];
          if (c.start < l.frame_start || (c.start == l.frame_start && len < l.len)) g.unsorted[r] = 1;
        }
        hits.push_back(k);
      });
  add_to_union(g.cover, Span{c.start, c.end});
  if (!any) return;
  if (!InOrder && k > 0) {
    const Group::Done& last = g.done.back();
    if (c.start < last.frame_start || (c.start == last.frame_start && len < last.len)) g.done_sorted = false;
  }
  if (!behind) {
    g.top_start = c.start;
    g.top_len = len;
  }
  g.longest = std::max<std::uint64_t>(g.longest, len);
  g.done.push_back({in_chunk, in_chunk ? 0 : g.arena.size(), c.start, ts, static_cast<std::uint32_t>(len), true, true});
  if (!in_chunk) g.arena.insert(g.arena.end(), bytes.begin(), bytes.end());
}

// A failing candidate is listed with the members whose discriminators it hits.
void ParserEngine::Scan::failed(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk) {
  Group::Failing& failing = g.failing.emplace_back();
  failing.span = {c.start, c.end};
  if (!g.spare_hits.empty()) {
    failing.hit = std::move(g.spare_hits.back());
    g.spare_hits.pop_back();
    failing.hit.clear();
  }
  for_hit_members(bytes, [&](std::uint32_t r) {
    auto& list = g.member[r].failed;
    // Bytes that lie in the chunk are copied only if it still waits once the chunk is decided.
    std::vector<std::uint8_t> kept;
    if (!in_chunk) {
      if (!g.spare_bytes.empty()) {
        kept = std::move(g.spare_bytes.back());
        g.spare_bytes.pop_back();
      }
      kept.assign(bytes.begin(), bytes.end());
    }
    Group::Failed f{c.start, c.end, ts, std::move(kept), in_chunk};
    if (list.empty() || list.back().start <= c.start) {
      list.push_back(std::move(f));
    } else {
      auto at = std::upper_bound(list.begin(), list.end(), c.start,
                                 [](std::uint64_t s, const Group::Failed& x) { return s < x.start; });
      list.insert(at, std::move(f));
    }
    failing.hit.push_back(r);
  });
}

std::size_t ParserEngine::Scan::take_whole(std::size_t i) {
  while (i < n) {
    if (h == 0) return i;
    const std::size_t q = find_header(i);
    if (q == n) {
      // Only the start of a header can be left at the end of the chunk.
      const std::size_t p = tail_header_start(i);
      if (p < n) {
        buf.assign(src + p, src + n);
        st.frame_start = base + p;
      }
      return n;
    }
    const std::uint8_t* f = src + q;
    const std::size_t room = n - q;
    std::size_t len = 0;
    bool gone = false;
    switch (plan.mode) {
      case BoundaryMode::FixedLength:
        if (plan.fixed_len > room) return q;
        len = static_cast<std::size_t>(plan.fixed_len);
        break;
      case BoundaryMode::LengthField: {
        const std::uint64_t judged = plan.len_judged;
        if (judged > plan.max_len) {
          gone = true;
          break;
        }
        if (judged > room) return q;
        const std::int64_t l = plan.frame_length(f);
        if (l <= 0 || static_cast<std::uint64_t>(l) > plan.max_len || static_cast<std::uint64_t>(l) < judged) {
          gone = true;
          break;
        }
        if (static_cast<std::uint64_t>(l) > room) return q;
        len = static_cast<std::size_t>(l);
        break;
      }
      case BoundaryMode::Footer: {
        const std::size_t fl = plan.footer.size();
        const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(first + 1, plan.max_len));
        const std::uint8_t f_last = plan.footer[fl - 1];
        for (std::size_t j = first; j < limit && j < room; ++j) {
          if (f[j] == f_last && j + 1 >= fl && same_bytes(f + j + 1 - fl, plan.footer.data(), fl)) {
            len = j + 1;
            break;
          }
        }
        if (len == 0) {
          if (room < limit) return q;
          gone = true;
        }
        break;
      }
      case BoundaryMode::Unknown:
        return q;
    }
    if (gone) {
      i = q + 1;
      continue;
    }
    // A header beginning inside opens a candidate of its own: the search goes on from the next
    // byte, so that candidates end here in the order they begin.
    bool inner = false;
    for (std::size_t p = 1; p < len && !inner; ++p) {
      const auto* at = static_cast<const std::uint8_t*>(std::memchr(f + p, header[0], len - p));
      if (!at) break;
      p = static_cast<std::size_t>(at - f);
      inner = same_bytes(at, header, std::min<std::size_t>(h, room - p));
    }
    ended<true>({base + q, base + q + len, 0}, {f, len}, f);
    i = inner ? q + 1 : q + len;
  }
  return n;
}

void ParserEngine::Scan::run_checked() {
  const bool footer_mode = plan.mode == BoundaryMode::Footer;
  const std::size_t fl = plan.footer.size();
  std::size_t i = 0;
  while (i < n) {
    if (st.open.empty() && buf.empty()) {
      i = take_whole(i);
      if (i == n) break;
    }
    const std::uint64_t x = base + i;
    const std::uint8_t b = src[i++];
    if (buf.empty()) st.frame_start = x;
    buf.push_back(b);
    const std::size_t len_buf = buf.size();
    if (h == 0 || (len_buf >= h && b == header[h - 1] && same_bytes(buf.data() + len_buf - h, header, h))) {
      Candidate c{x + 1 - first, 0, 0};
      switch (plan.mode) {
        case BoundaryMode::FixedLength:
          c.end = c.start + plan.fixed_len;
          c.due = c.end - 1;
          break;
        case BoundaryMode::LengthField:
          c.due = c.start + std::min<std::uint64_t>(plan.len_judged, plan.max_len + 1) - 1;
          break;
        default:
          c.due = c.start + std::max<std::uint64_t>(first + 1, plan.max_len) - 1;
          break;
      }
      st.open.push_back(c);
    }
    const bool footer_ends = footer_mode && len_buf >= fl && b == plan.footer[fl - 1] &&
                             same_bytes(buf.data() + len_buf - fl, plan.footer.data(), fl);
    std::uint64_t next_due = std::numeric_limits<std::uint64_t>::max();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < st.open.size(); ++k) {
      Candidate c = st.open[k];
      const std::uint64_t len = x - c.start + 1;
      bool ends = false, gone = false;
      if (footer_mode) {
        if (footer_ends && len >= first + 1 && len >= fl) {
          c.end = x + 1;
          ends = true;
        } else if (c.due == x) {
          gone = true;
        }
      } else if (c.due == x) {
        if (plan.mode == BoundaryMode::FixedLength || c.end != 0) {
          ends = true;
        } else if (len > plan.max_len) {
          gone = true;
        } else {
          const std::int64_t l = plan.frame_length(buf.data() + (c.start - st.frame_start));
          if (l <= 0 || static_cast<std::uint64_t>(l) > plan.max_len || static_cast<std::uint64_t>(l) < len) {
            gone = true;
          } else {
            c.end = c.start + static_cast<std::uint64_t>(l);
            c.due = c.end - 1;
            ends = c.due == x;
          }
        }
      }
      if (ends) {
        ended<false>(c, bytes_of(c), nullptr);
      } else if (!gone) {
        st.open[kept++] = c;
        next_due = std::min(next_due, c.due);
      }
    }
    st.open.resize(kept);
    // Bytes before the first open candidate and before the start of a header can be let go.
    const std::uint64_t keep_from =
        st.open.empty() ? partial_start() : std::min(st.open.front().start, partial_start());
    if (keep_from > st.frame_start) {
      const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(keep_from - st.frame_start, buf.size()));
      if (st.open.empty() || cut > plan.max_len) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(cut));
        st.frame_start += cut;
      }
    }
    if (!st.open.empty() && h > 0 && i < n) {
      // Until the next due byte, only a header's (or a footer's) last byte can change anything.
      const std::size_t k = quiet_run(i, std::min<std::uint64_t>(n - i, next_due - (base + i)), footer_mode);
      buf.insert(buf.end(), src + i, src + i + k);
      i += k;
    }
  }
  st.in_frame = !st.open.empty();
}

void ParserEngine::decide(bool settling) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  // Per group, where a frame that may still be valid can begin.
  std::vector<std::uint64_t>& may_begin = may_begin_;
  may_begin.assign(groups_.size(), kNever);
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    const Group& g = groups_[gi];
    const TemplateState& st = g.st;
    if (plans()[g.members.front()].checked) {
      // the first open candidate, else the start of a header cut by the chunk's end
      if (!st.open.empty())
        may_begin[gi] = st.open.front().start;
      else if (!st.buf.empty())
        may_begin[gi] = st.frame_start;
    } else if (st.in_frame) {
      may_begin[gi] = st.frame_start;
    } else if (!st.buf.empty()) {
      may_begin[gi] = g.scanned - st.buf.size();
    }
  }
  // Per group, the first offset that a frame that may still come can hold against another
  // template's failed candidate.
  std::vector<std::uint64_t>& may_hold = may_hold_;
  may_hold.assign(groups_.size(), kNever);
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    const std::uint64_t after = plans()[groups_[gi].members.front()].holds_after;
    if (may_begin[gi] != kNever && after != Plan::kHoldsNone) may_hold[gi] = may_begin[gi] + after;
  }
  // A failed candidate that waits, or is still to come, begins at or after `floor` (and, while
  // no candidate is open, at or before `ceiling`).
  std::uint64_t floor = kNever, ceiling = 0;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    const Group& g = groups_[gi];
    if (!plans()[g.members.front()].checked) continue;
    floor = std::min(floor, may_begin[gi]);
    if (may_begin[gi] != kNever) ceiling = kNever;
    for (const Group::Member& m : g.member) {
      if (m.failed.empty()) continue;
      floor = std::min(floor, m.failed.front().start);
      ceiling = std::max(ceiling, m.failed.back().start);
    }
  }
  // The starts of the failed candidates that wait, which are few.
  std::vector<std::uint64_t>& asked = asked_;
  asked.clear();
  for (const Group& g : groups_) {
    for (const Group::Member& m : g.member) {
      for (const Group::Failed& f : m.failed) asked.push_back(f.start);
    }
  }
  if (!std::is_sorted(asked.begin(), asked.end())) std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  // The rows are asked about mostly by rising start: a cursor walks the starts, and goes back by a
  // binary search only when a row begins before the last one asked about.
  std::size_t below = 0;  // asked[i] < the start last asked about for every i < below
  const auto holds_asked = [&](std::uint64_t start, std::uint64_t end) {
    if (asked.empty() || end <= asked.front() || start > asked.back()) return false;
    if (below > 0 && asked[below - 1] >= start)
      below = static_cast<std::size_t>(
          std::lower_bound(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(below), start) - asked.begin());
    while (below < asked.size() && asked[below] < start) ++below;
    return below < asked.size() && asked[below] < end;
  };
  // A failed candidate still to come begins at or after the first open candidate of its group.
  std::uint64_t to_come = kNever;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    if (plans()[groups_[gi].members.front()].checked) to_come = std::min(to_come, may_begin[gi]);
  }
  const auto by_start = [](const Span& a, const Span& b) { return a.start < b.start; };
  if (floor != kNever) {
    // The part of a valid frame that holds the failed candidates beginning in it, `after` bytes
    // past its first.
    const auto keep_valid = [&](const Group::Done& d, std::uint64_t after) {
      const std::uint64_t start = d.frame_start + after, end = d.frame_start + d.len;
      if ((!d.decided || d.passed) && start < end && end > floor && start <= ceiling &&
          (end > to_come || holds_asked(start, end)))
        push_span(valid_recent_, start, end);
    };
    for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
      const Group& g = groups_[gi];
      if (plans()[g.members.front()].checked && g.done_sorted) {
        // Each frame listed so far passed and is a row of some member, by start, none longer than
        // `longest`: only those that may hold an asked start, or end past to_come, are looked at.
        std::vector<Span>& windows = windows_;
        windows.clear();
        const auto from = [&](std::uint64_t o) { return o >= g.longest ? o - g.longest + 1 : 0; };
        for (const std::uint64_t a : asked) windows.push_back({from(a), a});
        if (to_come != kNever) windows.push_back({from(to_come), kNever});
        std::sort(windows.begin(), windows.end(), by_start);
        std::size_t at = 0;  // frames before it are looked at
        for (const Span& w : windows) {
          at += partition_at(g.done.size() - at,
                             [&, from = at](std::size_t i) { return g.done[from + i].frame_start < w.start; });
          for (; at < g.done.size() && g.done[at].frame_start <= w.end; ++at) keep_valid(g.done[at], 0);
        }
      } else if (plans()[g.members.front()].checked) {
        for (const Group::Done& d : g.done) keep_valid(d, 0);
      } else if (const std::uint64_t after = plans()[g.members.front()].holds_after; after != Plan::kHoldsNone) {
        for (std::uint32_t r = 0; r < g.members.size(); ++r) {
          for (const std::uint32_t k : g.hits[r]) keep_valid(g.done[k], after);
        }
      }
    }
  }
  // Whether a valid row holds an offset: asked only for the starts of waiting failed candidates,
  // so the rows are swept once for all of them (when first asked) instead of sorted.
  std::vector<std::uint8_t>& held_mark = held_mark_;
  bool swept = false;
  auto held = [&](std::uint64_t o, std::size_t& cur) {
    if (!swept) {
      held_mark.assign(asked.size(), 0);
      for (const Span& v : valid_recent_) {
        if (asked.empty() || v.end <= asked.front() || v.start > asked.back()) continue;
        for (auto it = std::lower_bound(asked.begin(), asked.end(), v.start); it != asked.end() && *it < v.end; ++it)
          held_mark[static_cast<std::size_t>(it - asked.begin())] = 1;
      }
      swept = true;
    }
    // `cur` walks the starts of one member's failed candidates, which come by start.
    while (cur < asked.size() && asked[cur] < o) ++cur;
    if (cur < asked.size() && asked[cur] == o) return held_mark[cur] != 0;
    return std::any_of(valid_recent_.begin(), valid_recent_.end(),
                       [&](const Span& v) { return v.start <= o && o < v.end; });
  };
  std::uint64_t oldest_waiting = kNever;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    Group& g = groups_[gi];
    if (!plans()[g.members.front()].checked) continue;
    const auto in_order = [&](std::uint32_t a, std::uint32_t b) {
      const Group::Done &x = g.done[a], &y = g.done[b];
      return x.frame_start != y.frame_start ? x.frame_start < y.frame_start : x.len < y.len;
    };
    for (std::uint32_t r = 0; r < g.members.size(); ++r) {
      Group::Member& m = g.member[r];
      // This chunk's rows of the member, all valid so far, by start.
      std::vector<std::uint32_t>& list = g.hits[r];
      if (g.unsorted[r]) {
        std::sort(list.begin(), list.end(), in_order);
        g.unsorted[r] = 0;
      }
      const std::size_t valid_now = list.size();
      // A valid row of the member begins inside f: in this chunk, or kept from earlier ones. The
      // failed candidates come by start: this chunk's rows are searched from the last place found.
      std::size_t row = 0;
      const auto valid_inside = [&](const Group::Failed& f) {
        const auto it =
            std::partition_point(m.valid.begin(), m.valid.end(), [&](const Span& v) { return v.start <= f.start; });
        if (it != m.valid.end() && it->start < f.end) return true;
        row += partition_at(valid_now - row,
                            [&, from = row](std::size_t i) { return g.done[list[from + i]].frame_start <= f.start; });
        return row < valid_now && g.done[list[row]].frame_start < f.end;
      };
      std::size_t k = 0, decided_now = 0, asked_at = 0;
      for (; k < m.failed.size(); ++k) {
        Group::Failed& f = m.failed[k];
        if (!settling) {
          // Waits while a frame inside it, or one that may hold it, may still come.
          bool blocked = may_begin[gi] < f.end;
          for (std::size_t o = 0; o < groups_.size() && !blocked; ++o) blocked = o != gi && may_hold[o] <= f.start;
          if (blocked) break;
        }
        if (f.start < m.error_end || held(f.start, asked_at) || valid_inside(f)) continue;
        m.error_end = f.end;
        m.errors.push_back({f.start, f.end});
        ++decided_now;
        list.push_back(static_cast<std::uint32_t>(g.done.size()));
        if (f.in_chunk) {
          g.done.push_back({f.in_chunk, 0, f.start, f.ts, static_cast<std::uint32_t>(f.end - f.start), false, true});
        } else {
          g.done.push_back(
              {nullptr, g.arena.size(), f.start, f.ts, static_cast<std::uint32_t>(f.bytes.size()), false, true});
          g.arena.insert(g.arena.end(), f.bytes.begin(), f.bytes.end());
        }
      }
      for (std::size_t j = 0; j < k; ++j) {
        if (m.failed[j].bytes.capacity() > 0) g.spare_bytes.push_back(std::move(m.failed[j].bytes));
      }
      m.failed.erase(m.failed.begin(), m.failed.begin() + static_cast<std::ptrdiff_t>(k));
      // Those that wait past the chunk keep their bytes.
      for (Group::Failed& f : m.failed) {
        if (!f.in_chunk) continue;
        if (!g.spare_bytes.empty()) {
          f.bytes = std::move(g.spare_bytes.back());
          g.spare_bytes.pop_back();
        }
        f.bytes.assign(f.in_chunk, f.in_chunk + (f.end - f.start));
        f.in_chunk = nullptr;
      }
      if (!m.failed.empty()) oldest_waiting = std::min(oldest_waiting, m.failed.front().start);
      // The valid rows that a candidate still waiting, or still to come, may hold are kept.
      std::uint64_t keep_after = may_begin[gi];
      if (!m.failed.empty()) keep_after = std::min(keep_after, m.failed.front().start);
      std::size_t kept_from = valid_now;
      while (kept_from > 0 && g.done[list[kept_from - 1]].frame_start > keep_after) --kept_from;
      for (std::size_t j = kept_from; j < valid_now; ++j) {
        const Group::Done& d = g.done[list[j]];
        insert_by_start(m.valid, Span{d.frame_start, d.frame_start + d.len});
      }
      if (list.size() > 1) {
        // the valid rows, then the error rows decided now, each mostly in order already
        const auto errors_from = list.end() - static_cast<std::ptrdiff_t>(decided_now);
        if (decided_now > 0) {
          if (!std::is_sorted(errors_from, list.end(), in_order)) std::sort(errors_from, list.end(), in_order);
          if (errors_from != list.begin() && in_order(*errors_from, *(errors_from - 1))) {
            // The few error rows go in among the valid rows: each one's place is searched for,
            // and the valid rows between two places move by blocks (valid rows first on a tie).
            std::vector<std::uint32_t>& errs = merge_scratch_;
            errs.assign(errors_from, list.end());
            std::vector<std::size_t>& at = merge_at_;
            at.resize(errs.size());
            std::size_t lo = 0;
            for (std::size_t j = 0; j < errs.size(); ++j) {
              lo += partition_at(valid_now - lo,
                                 [&, from = lo](std::size_t i) { return !in_order(errs[j], list[from + i]); });
              at[j] = lo;
            }
            std::size_t hi = valid_now;
            for (std::size_t j = errs.size(); j-- > 0;) {
              const auto block = list.begin() + static_cast<std::ptrdiff_t>(at[j]);
              std::move_backward(block, list.begin() + static_cast<std::ptrdiff_t>(hi),
                                 list.begin() + static_cast<std::ptrdiff_t>(hi + j + 1));
              list[at[j] + j] = errs[j];
              hi = at[j];
            }
          }
        }
      }
    }
    // Bytes before `live` are in no later row: those in no row and in no passing candidate are dropped.
    std::uint64_t live = std::min(g.scanned, may_begin[gi]);
    for (const Group::Member& m : g.member) {
      if (!m.failed.empty()) live = std::min(live, m.failed.front().start);
    }
    if (live > g.counted) {
      // The bytes of [from, to) within [counted, live) outside the passing candidates.
      // `cur` is a cursor into the passing candidates: spans are asked about mostly by rising start.
      auto uncovered = [&](std::uint64_t from, std::uint64_t to, std::size_t& cur) {
        from = std::max(from, g.counted);
        to = std::min(to, live);
        if (from >= to) return std::uint64_t{0};
        if (cur > 0 && g.cover[cur - 1].end > from) cur = 0;
        cur += partition_at(g.cover.size() - cur, [&, at = cur](std::size_t i) { return g.cover[at + i].end <= from; });
        auto it = g.cover.begin() + static_cast<std::ptrdiff_t>(cur);
        std::uint64_t count = 0, at = from;
        for (; it != g.cover.end() && it->start < to; ++it) {
          if (it->start > at) count += it->start - at;
          at = std::max(at, it->end);
          if (at >= to) break;
        }
        if (at < to) count += to - at;
        return count;
      };
      std::size_t base_cur = 0;
      const std::uint64_t base = uncovered(g.counted, live, base_cur);
      bool failing = false;
      for (const Group::Failing& f : g.failing) failing = failing || f.span.start < live;
      // The bytes outside the passing candidates that a union of spans (by start) keeps.
      struct Union {
        std::uint64_t at = 0, kept = 0;
        std::size_t cur = 0;
      };
      const auto add = [&](Union& u, const Span& e) {
        const std::uint64_t from = std::max(u.at, e.start);
        if (e.end > from) u.kept += uncovered(from, e.end, u.cur);
        u.at = std::max(u.at, e.end);
      };
      const auto by_span_start = [](const Group::Failing& a, const Group::Failing& b) {
        return a.span.start < b.span.start;
      };
      // Each failing candidate's own bytes outside the passing candidates, counted once: a union
      // reaching it from behind its start (mostly so) adds them as they are.
      std::vector<std::uint64_t>& own = failing_own_;
      const auto add_failing = [&](Union& u, std::size_t i) {
        const Span& e = g.failing[i].span;
        if (u.at <= e.start) {
          u.kept += own[i];
          u.at = e.end;
        } else {
          add(u, e);
        }
      };
      // A member keeps the bytes of all failing candidates when each one that hits it is one of
      // its error rows (each error row is a failing candidate of its own): mostly so.
      std::uint64_t kept_by_all = 0;
      std::vector<std::uint32_t>& hit_count = hit_scratch_;
      hit_count.assign(g.members.size(), 0);
      if (failing) {
        if (!std::is_sorted(g.failing.begin(), g.failing.end(), by_span_start))
          std::sort(g.failing.begin(), g.failing.end(), by_span_start);
        own.resize(g.failing.size());
        std::size_t cur = 0;
        for (std::size_t i = 0; i < g.failing.size(); ++i)
          own[i] = uncovered(g.failing[i].span.start, g.failing[i].span.end, cur);
        Union u;
        for (std::size_t i = 0; i < g.failing.size(); ++i) {
          add_failing(u, i);
          for (const std::uint32_t r : g.failing[i].hit) ++hit_count[r];
        }
        kept_by_all = u.kept;
      }
      for (std::uint32_t r = 0; r < g.members.size(); ++r) {
        Group::Member& m = g.member[r];
        std::uint64_t kept = 0;  // bytes outside the passing candidates that its own spans keep
        if (m.errors.size() == hit_count[r]) {
          if (failing) kept = kept_by_all;
        } else if (!m.errors.empty() || failing) {
          if (!std::is_sorted(m.errors.begin(), m.errors.end(), by_start))
            std::sort(m.errors.begin(), m.errors.end(), by_start);
          // its error rows merged with the failing candidates that miss its discriminators
          Union u;
          auto e = m.errors.begin();
          if (failing) {
            for (std::size_t i = 0; i < g.failing.size(); ++i) {
              const Group::Failing& f = g.failing[i];
              if (std::find(f.hit.begin(), f.hit.end(), r) != f.hit.end()) continue;
              for (; e != m.errors.end() && e->start <= f.span.start; ++e) add(u, *e);
              add_failing(u, i);
            }
          }
          for (; e != m.errors.end(); ++e) add(u, *e);
          kept = u.kept;
        }
        dropped_ += base - kept;
        std::erase_if(m.errors, [&](const Span& e) { return e.end <= live; });
        std::erase_if(m.valid, [&](const Span& v) { return v.end <= live; });
      }
      std::erase_if(g.failing, [&](Group::Failing& f) {
        if (f.span.end > live) return false;
        g.spare_hits.push_back(std::move(f.hit));
        return true;
      });
      std::erase_if(g.cover, [&](const Span& c) { return c.end <= live; });
      g.counted = live;
    }
  }
  // A failed candidate still to come begins at or after the first open candidate.
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    if (plans()[groups_[gi].members.front()].checked) oldest_waiting = std::min(oldest_waiting, may_begin[gi]);
  }
  if (oldest_waiting == kNever)
    valid_recent_.clear();
  else
    std::erase_if(valid_recent_, [&](const Span& v) { return v.end <= oldest_waiting; });
}

}  // namespace velkor
