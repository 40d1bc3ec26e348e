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

ParserEngine::ParserEngine(const ParserEngine& other)
    : installed_(other.installed_),
      states_(other.states()),
      total_(other.total_),
      errors_(other.errors_),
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
    st.failed.clear();
    st.error_end = 0;
    st.counted = 0;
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
    const std::span<const std::uint8_t> buf =
        f.in_arena ? std::span<const std::uint8_t>(arena).subspan(f.at, f.len) : chunk.subspan(f.at, f.len);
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
  std::size_t head = 0;  // with a checksum: st.open's entries before it are settled, removed before the scan returns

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
  bool none_open() const { return head == st.open.size(); }
  bool undecided() const { return !none_open() || !st.failed.empty(); }
  std::span<const std::uint8_t> bytes_of(const Candidate& c) const {
    return {buf.data() + (c.start - st.frame_start), static_cast<std::size_t>(c.end - c.start)};
  }
  // The earliest offset at which a header may still begin, buf ending with offset x: the first
  // of buf's last bytes that begin a part of the header, else x + 1.
  std::uint64_t header_may_start(std::uint64_t x) const;
  // The same for the end of src from index i on (no whole header there), as an index.
  std::size_t tail_header_start(std::size_t i) const;
  // Opens the candidate whose header ends at offset x; answers its due offset.
  std::uint64_t open_candidate(std::uint64_t x);
  // The candidates due on the byte at offset x, or ended by a footer there; answers the next
  // due offset.
  std::uint64_t on_due(std::uint64_t x, bool footer_ends);
  void accept(const Candidate& frame);
  void fail(const Candidate& c);
  // Failed candidates that nothing can overlap any more become error rows, in order.
  void decide(std::uint64_t x);
  void emit(const Candidate& c, bool passed);
  // Bytes before `live` can be in no later row: counted as dropped (those not in rows) and let go.
  void let_go(std::uint64_t live);
};

void ParserEngine::extract(const Plan& plan, Group& g, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start) {
  Scan scan{plan, g, chunk, chunk_start};
  if (plan.checked)
    scan.run_checked();
  else
    scan.run();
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
// length field, the fixed length, the first footer). Candidates are settled in the order in which
// their last bytes arrive (on one byte, the earlier start first): the first that passes its check
// is a frame at once, and every other candidate overlapping it is let go without a row or an error.
// A candidate that fails its check becomes an error row once neither an open candidate nor a
// header still to come can overlap it, unless a frame or an earlier error row overlaps it. So a
// frame is never held back by an earlier candidate still waiting for bytes, a copy of the header
// inside a frame is data, and the result does not depend on where the stream is cut into chunks.

std::uint64_t ParserEngine::Scan::header_may_start(std::uint64_t x) const {
  if (h < 2) return x + 1;
  std::uint64_t p = std::max<std::uint64_t>(st.frame_start, x + 2 >= h ? x + 2 - h : 0);
  for (; p <= x; ++p) {
    if (same_bytes(buf.data() + (p - st.frame_start), header, static_cast<std::size_t>(x - p + 1))) return p;
  }
  return x + 1;
}

std::size_t ParserEngine::Scan::tail_header_start(std::size_t i) const {
  if (h < 2) return n;
  for (std::size_t p = std::max(i, n + 1 >= h ? n + 1 - h : 0); p < n; ++p) {
    if (same_bytes(src + p, header, n - p)) return p;
  }
  return n;
}

std::uint64_t ParserEngine::Scan::open_candidate(std::uint64_t x) {
  Candidate c{x + 1 - first, 0, 0};  // without a header, the byte itself opens one
  switch (plan.mode) {
    case BoundaryMode::FixedLength:
      c.end = c.start + plan.fixed_len;
      c.due = c.end - 1;
      break;
    case BoundaryMode::LengthField:
      c.due = c.start + std::min<std::uint64_t>(plan.len_judged, plan.max_len + 1) - 1;
      break;
    default:  // footer: dropped when maxLength bytes hold no footer
      c.due = c.start + std::max<std::uint64_t>(first, plan.max_len - 1);
      break;
  }
  st.open.push_back(c);
  return c.due;
}

std::uint64_t ParserEngine::Scan::on_due(std::uint64_t x, bool footer_ends) {
  std::uint64_t next = kNever;
  // A fixed length or a footer's maxLength gives due offsets in the order of the starts: unless a
  // footer ends here, only the first open candidates can be due, and none of them stays open.
  const bool in_order = !footer_ends && plan.mode != BoundaryMode::LengthField;
  std::size_t kept = head, k = head;
  for (; k < st.open.size(); ++k) {
    Candidate c = st.open[k];
    if (in_order && c.due != x) break;
    bool ends = false, gone = false;
    if (footer_ends && x >= c.start + first && x - c.start + 1 >= plan.footer.size()) {
      c.end = x + 1;
      ends = true;
    } else if (c.due == x) {
      switch (plan.mode) {
        case BoundaryMode::FixedLength:
          ends = true;
          break;
        case BoundaryMode::LengthField: {
          if (c.end != 0) {
            ends = true;
            break;
          }
          const std::uint64_t len = x - c.start + 1;
          if (len > plan.max_len) {
            gone = true;
            break;
          }
          const std::int64_t l = plan.frame_length(buf.data() + (c.start - st.frame_start));
          if (l <= 0 || static_cast<std::uint64_t>(l) > plan.max_len || static_cast<std::uint64_t>(l) < len) {
            gone = true;
            break;
          }
          c.end = c.start + static_cast<std::uint64_t>(l);
          c.due = c.end - 1;
          ends = c.due == x;
          break;
        }
        default:
          gone = true;
          break;  // footer: maxLength reached
      }
    }
    if (ends) {
      // In order of start, as they end on one byte.
      if (plan.checksum.passes(bytes_of(c))) {
        accept(c);
        return kNever;
      }
      fail(c);
    } else if (!gone) {
      assert(!in_order);
      st.open[kept++] = c;
      next = std::min(next, c.due);
    }
  }
  if (in_order) {
    head = k;
    if (k < st.open.size()) next = st.open[k].due;
  } else {
    st.open.resize(kept);
  }
  decide(x);
  return next;
}

void ParserEngine::Scan::fail(const Candidate& c) {
  if (c.start < st.error_end) return;  // inside the last error row
  const auto at = std::upper_bound(st.failed.begin(), st.failed.end(), c.start,
                                   [](std::uint64_t s, const Candidate& f) { return s < f.start; });
  st.failed.insert(at, c);
}

void ParserEngine::Scan::accept(const Candidate& frame) {
  // Failed candidates before the frame have nothing left that could overlap them.
  for (const Candidate& c : st.failed) {
    if (c.end <= frame.start && c.start >= st.error_end) {
      emit(c, false);
      st.error_end = c.end;
    }
  }
  emit(frame, true);
  st.open.clear();
  head = 0;
  st.failed.clear();
  buf.clear();
  st.frame_start = frame.end;
}

void ParserEngine::Scan::decide(std::uint64_t x) {
  std::size_t k = 0;
  for (; k < st.failed.size(); ++k) {
    const Candidate& c = st.failed[k];
    if (c.start < st.error_end) continue;  // overlaps the error row before it
    if ((!none_open() && st.open[head].start < c.end) || header_may_start(x) < c.end) break;
    emit(c, false);
    st.error_end = c.end;
  }
  st.failed.erase(st.failed.begin(), st.failed.begin() + static_cast<std::ptrdiff_t>(k));
}

void ParserEngine::Scan::emit(const Candidate& c, bool passed) {
  assert(c.start >= st.counted);
  g.dropped += c.start - st.counted;
  st.counted = c.end;
  const auto bytes = bytes_of(c);
  keep(bytes.data(), bytes.size(), c.start, passed);
}

void ParserEngine::Scan::let_go(std::uint64_t live) {
  if (live > st.counted) {
    g.dropped += live - st.counted;
    st.counted = live;
  }
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(live - st.frame_start, buf.size()));
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k));
  st.frame_start = live;
}

void ParserEngine::Scan::run_checked() {
  const bool footer_mode = plan.mode == BoundaryMode::Footer;
  const std::size_t fl = plan.footer.size();
  std::uint64_t next_due = kNever;
  for (const Candidate& c : st.open) next_due = std::min(next_due, c.due);
  std::size_t i = 0;
  while (i < n) {
    if (!undecided()) {
      // Nothing undecided: buf holds at most the start of a header.
      st.open.clear();
      head = 0;
      if (!buf.empty()) let_go(header_may_start(base + i - 1));
      if (buf.empty()) {
        st.counted = st.frame_start = base + i;
        const bool header_left = take_settled(i);
        st.counted = st.frame_start = base + i;
        if (!header_left) {
          // Only the start of a header can be left at the end of the chunk.
          const std::size_t p = tail_header_start(i);
          g.dropped += p - i;
          buf.assign(src + p, src + n);
          st.counted = st.frame_start = base + p;
          break;
        }
        if (i == n) break;
      }
    }
    const std::uint64_t x = base + i;
    const std::uint8_t b = src[i++];
    buf.push_back(b);
    if (h == 0 || (b == header[h - 1] && ends_with_header(buf.size())))
      next_due = std::min(next_due, open_candidate(x));
    const bool footer_ends = footer_mode && b == plan.footer[fl - 1] && buf.size() >= fl &&
                             same_bytes(buf.data() + buf.size() - fl, plan.footer.data(), fl);
    if (x >= next_due || footer_ends) {
      next_due = on_due(x, footer_ends);
    } else if (none_open() && !st.failed.empty()) {
      decide(x);
    }
    if (!none_open() && h > 0 && i < n) {
      // Until the next due byte, only a header's (or a footer's) last byte can change anything.
      const std::size_t k = quiet_run(i, std::min<std::uint64_t>(n - i, next_due - (base + i)), footer_mode);
      buf.insert(buf.end(), src + i, src + i + k);
      i += k;
    }
  }
  st.open.erase(st.open.begin(), st.open.begin() + static_cast<std::ptrdiff_t>(head));
  head = 0;
  if (!buf.empty()) {
    const std::uint64_t x = base + n - 1;
    decide(x);
    std::uint64_t live = header_may_start(x);
    if (!st.failed.empty()) live = std::min(live, st.failed.front().start);
    if (!st.open.empty()) live = std::min(live, st.open.front().start);
    let_go(live);
  }
  st.in_frame = undecided();
}

}  // namespace velkor
