// The installed templates and their plans, the groups of alike scans, and the chunk's road
// through the stages: the scan (engine_scan.cpp), the verdicts (engine_verdict.cpp) and the rows
// (engine_rows.cpp).
#include "parser/engine.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace velkor {

// Turns rules into plans and shared scan groups, and drives each chunk through scan, verdicts and
// listing. compile builds a whole fresh engine apart from the running one, in the order templates,
// plans, states, groups, since each step reads the ones before it; adopt then swaps it in. For a
// chunk, find empties the listing, scans the groups, decides the failed candidates and only then
// lists, because the listing reads the hits left in the groups. feed, refill and settle wrap this
// path and differ in what becomes of the caller's rows.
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
  // Offset plus size could wrap round to a small number and make the length look complete too
  // early, so the sum stops at the largest value instead.
  p.len_end = p.len_offset > std::numeric_limits<std::uint64_t>::max() - p.len_size
                  ? std::numeric_limits<std::uint64_t>::max()
                  : p.len_offset + p.len_size;
  // With a two-byte header and a one-byte length at offset 2, both terms give 3. With that length
  // at offset 0, len_end is 1, yet the header term still puts off the judgement until 3 bytes.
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
  // A checksum alone is not enough: with an unknown mode, an unusable fixed length or an empty
  // footer no candidate could be given an end, so such a template stays on the plain scan.
  p.checked = p.checksum.algo != ChecksumAlgo::None &&
              (p.mode == BoundaryMode::LengthField || (p.mode == BoundaryMode::FixedLength && p.fixed_usable) ||
               (p.mode == BoundaryMode::Footer && !p.footer.empty()));
  p.holds_after = p.checked ? 0 : !p.header.empty() ? 1 : kHoldsNone;
  return p;
}

std::int64_t ParserEngine::Plan::wide_frame_length(const std::uint8_t* frame) const {
  std::uint64_t v = 0;
  // At most eight bytes are read, as many as v can hold. The bytes 01 02 give 258 when big-endian
  // and 513 when little-endian.
  for (std::uint64_t k = 0; k < len_size && k < 8; ++k) {
    const std::uint64_t x = frame[len_offset + k];
    v = len_big ? (v << 8) | x : v | (x << (8 * k));
  }
  // Beyond 2^62 the adjustment is not added at all: the result is the largest signed value, which
  // the scans then compare with max_len like any other length.
  return v > (1ull << 62) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v) + len_adjust;
}

// Discriminators and fields are left out on purpose, as they are applied per member after the
// shared scan. The checksum counts only for checked plans, whose scan itself verifies frames;
// otherwise each member's own checksum is applied when its frames are listed.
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
    // The size goes in before the bytes, so that the hash also depends on where a byte list ends.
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
  // The same condition as in same_scan: mixing the checksum of an unchecked plan would give plans
  // that scan alike different hashes, and they would never be compared.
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
    // A disabled template keeps kNoGroup from the assign above, which is how list_found knows to
    // pass over it.
    if (t >= plan_list.size() || !plan_list[t].enabled) continue;
    std::vector<std::size_t>& alike = groups_by_hash[plan_list[t].scan_hash()];
    const auto found = std::find_if(alike.begin(), alike.end(), [&](std::size_t c) {
      // One comparison with the first member stands for the whole group, since every member was
      // admitted by equality with that same plan.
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
    // The rank is taken before the push, so the first member gets 0. It indexes hits, unsorted,
    // member and key_only, which are all sized by the member count below.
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
    // A key must be shared by every member, so any usable offset is already among the first
    // member's discriminators and no other list needs searching.
    for (const Plan::Disc& key : first.discs) {
      if (key.value.size() != 1) continue;
      std::vector<std::vector<std::uint32_t>> by_key(256);
      bool all = true;
      // With one-byte values 10, 20 and 10 at the same offset, by_key[10] holds ranks 0 and 2 and
      // by_key[20] holds rank 1. A single member lacking such a byte rules this offset out, and
      // the next discriminator is tried.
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
        // When the key byte is the sole discriminator, the table lookup has already decided the
        // match; other members still have their full list compared.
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

// Although const, this writes the mutable states_, so it must not run alongside another call on
// the same engine. The copied group state carries its first member's index, hence template_index
// is set again for each member.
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
  // After the swap the previous rules sit in the local `compiled` and are freed on return. A
  // refusal skips the swap and leaves the running engine as it was.
  if (!compiled.refusal) adopt(compiled.engine);
  return compiled.refusal;
}

ParserEngine::Compiled ParserEngine::compile(ParseRules rules) {
  Compiled out;
  if ((out.refusal = validate_rules(rules))) return out;
  ParserEngine& e = out.engine;
  auto installed = std::make_shared<Installed>();
  // The templates must reach their final place before Plan::of runs, because each plan keeps a
  // pointer to its template.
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
  // Groups, ranks and states refer to templates by index into installed_, so these members have to
  // change hands together; a mix of old and new would index the wrong plans.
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
    // With counting off, the next chunk sets `counted` to its own start, so bytes from before the
    // clear are not counted as dropped.
    g.counting = false;
  }
  valid_recent_.clear();
}

bool ParserEngine::waiting() const {
  for (const Group& g : groups_) {
    for (const Group::Member& m : g.member) {
      if (!m.failed.empty()) return true;
    }
  }
  return false;
}

void ParserEngine::find(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                        Found& found) {
  found.frames.clear();
  found.arena.clear();
  found.installed = installed_;
  found.chunk_data = chunk.data();
  if (!chunk.empty()) {
    scan(chunk, chunk_start, ts_ms);
    // The verdicts wait until all groups have scanned, since a valid frame of one template can
    // hold another template's failed candidate.
    decide(false);
    list_found(found);
  } else {
    // Nothing is scanned or decided for an empty chunk, but the listing still carries the current
    // counters.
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
  // The last chunk's frames were listed and counted already; left in place, they would be counted
  // a second time by list_found.
  for (Group& g : groups_) g.clear_chunk();
  decide(true);
  list_found(found);
}

void ParserEngine::settle(std::vector<FrameRow>& rows) {
  if (!found_) found_ = std::make_unique<Found>();
  settle(*found_);
  found_->append_rows({}, 0, rows);
}

void ParserEngine::feed(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
                        std::vector<FrameRow>& rows) {
  // Returning here leaves the caller's rows untouched, whereas refill goes on with an empty chunk
  // so that write_rows can remove the old rows.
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

}  // namespace velkor
