// The verdict stage, after every group has scanned the chunk: the verdicts of the failed
// candidates, the bytes counted as dropped, the rows of each member in stream order.
#include <algorithm>
#include <limits>

#include "parser/engine.hpp"
#include "parser/engine_spans.hpp"

namespace velkor {

using engine_spans::push_span;

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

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

// One call of decide. Its steps, in order: where the groups' frames may still begin or be held
// (open_frames); where the failed candidates that wait, or are still to come, may begin
// (bound_waiting, list_asked); the valid rows that may hold one (keep_rows_that_may_hold); then
// per member with a checksum the verdicts of its failed candidates in stream order
// (give_verdicts), its waiting ones and its rows kept for later verdicts (keep_waiting,
// keep_rows_for_later), its error rows put among its valid ones (merge_error_rows); per group
// the bytes counted as dropped (count_dropped); last, the rows no verdict can need any more are
// let go (forget_rows).
//
// The rules of a verdict: a failed candidate is an error row unless
// - it begins inside its member's previous error row (inside_previous_error),
// - a valid frame of any template holds it (held): its first byte, and, for a frame that no
//   checksum verified, its last byte too, or
// - a valid frame of its own member begins inside it (MemberRows::begins_inside);
// and it waits while a frame that may still come could begin inside it or hold it (waits).
struct ParserEngine::Verdicts {
  ParserEngine& e;
  const bool settling;
  const std::vector<Plan>& plans = e.plans();
  // Per group: where a frame that may still be valid can begin, and the first offset that a
  // frame still to come can hold against another template's failed candidate.
  std::vector<std::uint64_t>& may_begin = e.may_begin_;
  std::vector<std::uint64_t>& may_hold = e.may_hold_;
  // A failed candidate that waits, or is still to come, begins at or after `floor` (and, while
  // no candidate is open, at or before `ceiling`); one still to come at or after `to_come`.
  std::uint64_t floor = kNever, ceiling = 0, to_come = kNever;
  // The starts of the failed candidates that wait, which are few: sorted, each once.
  std::vector<std::uint64_t>& asked = e.asked_;
  std::size_t below = 0;  // asked[i] < the start last asked about for every i < below
  bool swept = false;     // e.held_reach_ holds, per asked start, how far a candidate held there may reach
  std::uint64_t oldest_waiting = kNever;

  // A group's rows of this chunk in row order: by start, then length.
  struct InRowOrder {
    const std::vector<Group::Done>& done;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      const auto &x = done[a], &y = done[b];
      return x.frame_start != y.frame_start ? x.frame_start < y.frame_start : x.len < y.len;
    }
  };

  // A member's valid rows, for whether one begins inside a failed candidate: in this chunk (the
  // first `valid_now` of its list), or kept from earlier ones. The failed candidates come by
  // start: this chunk's rows are searched from the last place found.
  struct MemberRows {
    const Group& g;
    const Group::Member& m;
    const std::vector<std::uint32_t>& list;
    std::size_t valid_now;
    std::size_t row = 0;

    [[gnu::always_inline]] bool begins_inside(const Group::Failed& f) {
      const auto it =
          std::partition_point(m.valid.begin(), m.valid.end(), [&](const auto& v) { return v.start <= f.start; });
      if (it != m.valid.end() && it->start < f.end) return true;
      row += partition_at(valid_now - row,
                          [&, from = row](std::size_t i) { return g.done[list[from + i]].frame_start <= f.start; });
      return row < valid_now && g.done[list[row]].frame_start < f.end;
    }
  };

  // A group's bytes of [counted, live) outside its passing candidates (`cover`), counted over
  // spans; `cur` is a cursor into the passing candidates, as spans are asked about mostly by
  // rising start.
  struct Uncovered {
    const std::vector<Span>& cover;
    std::uint64_t counted, live;

    std::uint64_t count(std::uint64_t from, std::uint64_t to, std::size_t& cur) const {
      from = std::max(from, counted);
      to = std::min(to, live);
      if (from >= to) return 0;
      if (cur > 0 && cover[cur - 1].end > from) cur = 0;
      cur += partition_at(cover.size() - cur, [&, at = cur](std::size_t i) { return cover[at + i].end <= from; });
      auto it = cover.begin() + static_cast<std::ptrdiff_t>(cur);
      std::uint64_t n = 0, at = from;
      for (; it != cover.end() && it->start < to; ++it) {
        if (it->start > at) n += it->start - at;
        at = std::max(at, it->end);
        if (at >= to) break;
      }
      if (at < to) n += to - at;
      return n;
    }
  };

  // The bytes outside the passing candidates that a union of spans (added by start) keeps.
  struct Union {
    std::uint64_t at = 0, kept = 0;
    std::size_t cur = 0;

    void add(const Uncovered& out, const Span& e) {
      const std::uint64_t from = std::max(at, e.start);
      if (e.end > from) kept += out.count(from, e.end, cur);
      at = std::max(at, e.end);
    }
    // A failing candidate's span, whose own bytes outside the passing candidates (`own`) are
    // counted once: a union reaching it from behind its start (mostly so) adds them as they are.
    void add_failing(const Uncovered& out, const Span& e, std::uint64_t own) {
      if (at <= e.start) {
        kept += own;
        at = e.end;
      } else {
        add(out, e);
      }
    }
  };

  bool checked(const Group& g) const { return plans[g.members.front()].checked; }
  void run();
  void open_frames();
  void bound_waiting();
  void list_asked();
  [[gnu::always_inline]] inline bool holds_asked(std::uint64_t start, std::uint64_t end);
  [[gnu::always_inline]] inline void keep_valid(const Group::Done& d, std::uint64_t after, bool checked_frame);
  void keep_rows_that_may_hold();
  [[gnu::always_inline]] inline bool held(const Group::Failed& f, std::size_t& cur);
  [[gnu::always_inline]] inline bool waits(std::size_t gi, const Group::Failed& f) const;
  static bool inside_previous_error(const Group::Member& m, const Group::Failed& f) { return f.start < m.error_end; }
  std::size_t give_verdicts(std::size_t gi, std::uint32_t r, std::size_t& decided_now);
  [[gnu::always_inline]] static inline void add_error_row(Group& g, std::uint32_t r, const Group::Failed& f);
  void keep_waiting(Group& g, Group::Member& m, std::size_t given);
  void keep_rows_for_later(std::size_t gi, std::uint32_t r, std::size_t valid_now);
  void merge_error_rows(Group& g, std::uint32_t r, std::size_t valid_now, std::size_t decided_now);
  void count_dropped(std::size_t gi);
  std::uint64_t counted_up_to(std::size_t gi) const;
  std::uint64_t kept_by_failing(Group& g, const Uncovered& out);
  std::uint64_t kept_by_member(Group& g, std::uint32_t r, const Uncovered& out, bool failing) const;
  static void let_go_counted(Group& g, std::uint64_t live);
  void forget_rows();
};

void ParserEngine::decide(bool settling) { Verdicts{*this, settling}.run(); }

void ParserEngine::Verdicts::run() {
  open_frames();
  bound_waiting();
  list_asked();
  if (floor != kNever) keep_rows_that_may_hold();
  for (std::size_t gi = 0; gi < e.groups_.size(); ++gi) {
    Group& g = e.groups_[gi];
    if (!checked(g)) continue;
    for (std::uint32_t r = 0; r < g.members.size(); ++r) {
      // This chunk's rows of the member, all valid so far, by start.
      if (g.unsorted[r]) {
        std::sort(g.hits[r].begin(), g.hits[r].end(), InRowOrder{g.done});
        g.unsorted[r] = 0;
      }
      const std::size_t valid_now = g.hits[r].size();
      std::size_t decided_now = 0;
      const std::size_t given = give_verdicts(gi, r, decided_now);
      keep_waiting(g, g.member[r], given);
      keep_rows_for_later(gi, r, valid_now);
      merge_error_rows(g, r, valid_now, decided_now);
    }
    count_dropped(gi);
  }
  forget_rows();
}

void ParserEngine::Verdicts::open_frames() {
  may_begin.assign(e.groups_.size(), kNever);
  may_hold.assign(e.groups_.size(), kNever);
  for (std::size_t gi = 0; gi < e.groups_.size(); ++gi) {
    const Group& g = e.groups_[gi];
    const TemplateState& st = g.st;
    if (checked(g)) {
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
    const std::uint64_t after = plans[g.members.front()].holds_after;
    if (may_begin[gi] != kNever && after != Plan::kHoldsNone) may_hold[gi] = may_begin[gi] + after;
  }
}

void ParserEngine::Verdicts::bound_waiting() {
  for (std::size_t gi = 0; gi < e.groups_.size(); ++gi) {
    const Group& g = e.groups_[gi];
    if (!checked(g)) continue;
    floor = std::min(floor, may_begin[gi]);
    if (may_begin[gi] != kNever) ceiling = kNever;
    for (const Group::Member& m : g.member) {
      if (m.failed.empty()) continue;
      floor = std::min(floor, m.failed.front().start);
      ceiling = std::max(ceiling, m.failed.back().start);
    }
    // a failed candidate still to come begins at or after the first open candidate of its group
    to_come = std::min(to_come, may_begin[gi]);
  }
}

void ParserEngine::Verdicts::list_asked() {
  asked.clear();
  for (const Group& g : e.groups_) {
    for (const Group::Member& m : g.member) {
      for (const Group::Failed& f : m.failed) asked.push_back(f.start);
    }
  }
  if (!std::is_sorted(asked.begin(), asked.end())) std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
}

// Whether [start, end) holds an asked start. The rows are asked about mostly by rising start: a
// cursor walks the starts, and goes back by a binary search only when a row begins before the
// last one asked about.
bool ParserEngine::Verdicts::holds_asked(std::uint64_t start, std::uint64_t end) {
  if (asked.empty() || end <= asked.front() || start > asked.back()) return false;
  if (below > 0 && asked[below - 1] >= start)
    below = static_cast<std::size_t>(
        std::lower_bound(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(below), start) - asked.begin());
  while (below < asked.size() && asked[below] < start) ++below;
  return below < asked.size() && asked[below] < end;
}

// The part of a valid frame that holds the failed candidates beginning in it, `after` bytes past
// its first, is kept while a failed candidate that waits or is still to come may begin in it; a
// frame no checksum verified holds only those that also end inside it.
void ParserEngine::Verdicts::keep_valid(const Group::Done& d, std::uint64_t after, bool checked_frame) {
  const std::uint64_t start = d.frame_start + after, end = d.frame_start + d.len;
  if ((!d.decided || d.passed) && start < end && end > floor && start <= ceiling &&
      (end > to_come || holds_asked(start, end))) {
    Holding& h = e.valid_recent_.emplace_back();
    h.start = start;
    h.end = end;
    h.reach = checked_frame ? kNoReach : end;
  }
}

void ParserEngine::Verdicts::keep_rows_that_may_hold() {
  const auto by_start = [](const Span& a, const Span& b) { return a.start < b.start; };
  for (const Group& g : e.groups_) {
    if (checked(g) && g.done_sorted) {
      // Each frame listed so far passed and is a row of some member, by start, none longer than
      // `longest`: only those that may hold an asked start, or end past to_come, are looked at.
      std::vector<Span>& windows = e.windows_;
      windows.clear();
      const auto from = [&](std::uint64_t o) { return o >= g.longest ? o - g.longest + 1 : 0; };
      for (const std::uint64_t a : asked) windows.push_back({from(a), a});
      if (to_come != kNever) windows.push_back({from(to_come), kNever});
      std::sort(windows.begin(), windows.end(), by_start);
      std::size_t at = 0;  // frames before it are looked at
      for (const Span& w : windows) {
        at += partition_at(g.done.size() - at,
                           [&, from = at](std::size_t i) { return g.done[from + i].frame_start < w.start; });
        for (; at < g.done.size() && g.done[at].frame_start <= w.end; ++at) keep_valid(g.done[at], 0, true);
      }
    } else if (checked(g)) {
      for (const Group::Done& d : g.done) keep_valid(d, 0, true);
    } else if (const std::uint64_t after = plans[g.members.front()].holds_after; after != Plan::kHoldsNone) {
      for (std::uint32_t r = 0; r < g.members.size(); ++r) {
        for (const std::uint32_t k : g.hits[r]) keep_valid(g.done[k], after, false);
      }
    }
  }
}

// Whether a valid row of any template holds failed candidate f: asked only for the starts of
// waiting failed candidates, so the rows are swept once for all of them (when first asked)
// instead of sorted, each start getting the furthest reach of the rows that hold it. `cur` walks
// the starts of one member's failed candidates, which come by start.
bool ParserEngine::Verdicts::held(const Group::Failed& f, std::size_t& cur) {
  std::vector<std::uint64_t>& reach = e.held_reach_;
  if (!swept) {
    reach.assign(asked.size(), 0);
    for (const Holding& v : e.valid_recent_) {
      if (asked.empty() || v.end <= asked.front() || v.start > asked.back()) continue;
      for (auto it = std::lower_bound(asked.begin(), asked.end(), v.start); it != asked.end() && *it < v.end; ++it) {
        std::uint64_t& r = reach[static_cast<std::size_t>(it - asked.begin())];
        r = std::max(r, v.reach);
      }
    }
    swept = true;
  }
  const std::uint64_t o = f.start;
  while (cur < asked.size() && asked[cur] < o) ++cur;
  if (cur < asked.size() && asked[cur] == o) return reach[cur] >= f.end;
  return std::any_of(e.valid_recent_.begin(), e.valid_recent_.end(),
                     [&](const Holding& v) { return v.start <= o && o < v.end && v.reach >= f.end; });
}

// A failed candidate waits while a frame of its own group may still begin inside it, or a frame
// of another group that may hold it may still come.
bool ParserEngine::Verdicts::waits(std::size_t gi, const Group::Failed& f) const {
  if (settling) return false;
  if (may_begin[gi] < f.end) return true;
  for (std::size_t o = 0; o < e.groups_.size(); ++o) {
    if (o != gi && may_hold[o] <= f.start) return true;
  }
  return false;
}

// The verdicts of member r's failed candidates, in stream order, up to the first that waits:
// the error rows go on its list of this chunk's rows. Answers how many got their verdict.
std::size_t ParserEngine::Verdicts::give_verdicts(std::size_t gi, std::uint32_t r, std::size_t& decided_now) {
  Group& g = e.groups_[gi];
  Group::Member& m = g.member[r];
  MemberRows own{g, m, g.hits[r], g.hits[r].size()};
  std::size_t k = 0, asked_at = 0;
  for (; k < m.failed.size(); ++k) {
    const Group::Failed& f = m.failed[k];
    if (waits(gi, f)) break;
    if (inside_previous_error(m, f) || held(f, asked_at) || own.begins_inside(f)) continue;
    m.error_end = f.end;
    m.errors.push_back({f.start, f.end});
    ++decided_now;
    add_error_row(g, r, f);
  }
  return k;
}

void ParserEngine::Verdicts::add_error_row(Group& g, std::uint32_t r, const Group::Failed& f) {
  g.hits[r].push_back(static_cast<std::uint32_t>(g.done.size()));
  if (f.in_chunk) {
    g.done.push_back({f.in_chunk, 0, f.start, f.ts, static_cast<std::uint32_t>(f.end - f.start), false, true});
  } else {
    g.done.push_back({nullptr, g.arena.size(), f.start, f.ts, static_cast<std::uint32_t>(f.bytes.size()), false, true});
    g.arena.insert(g.arena.end(), f.bytes.begin(), f.bytes.end());
  }
}

// The first `given` failed candidates are let go (their storage kept for the next ones); those
// that wait past the chunk keep their bytes.
void ParserEngine::Verdicts::keep_waiting(Group& g, Group::Member& m, std::size_t given) {
  for (std::size_t j = 0; j < given; ++j) {
    if (m.failed[j].bytes.capacity() > 0) g.spare_bytes.push_back(std::move(m.failed[j].bytes));
  }
  m.failed.erase(m.failed.begin(), m.failed.begin() + static_cast<std::ptrdiff_t>(given));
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
}

// The member's valid rows of this chunk that a candidate still waiting, or still to come, may
// hold are kept.
void ParserEngine::Verdicts::keep_rows_for_later(std::size_t gi, std::uint32_t r, std::size_t valid_now) {
  Group& g = e.groups_[gi];
  Group::Member& m = g.member[r];
  const std::vector<std::uint32_t>& list = g.hits[r];
  std::uint64_t keep_after = may_begin[gi];
  if (!m.failed.empty()) keep_after = std::min(keep_after, m.failed.front().start);
  std::size_t kept_from = valid_now;
  while (kept_from > 0 && g.done[list[kept_from - 1]].frame_start > keep_after) --kept_from;
  for (std::size_t j = kept_from; j < valid_now; ++j) {
    const Group::Done& d = g.done[list[j]];
    insert_by_start(m.valid, Span{d.frame_start, d.frame_start + d.len});
  }
}

// The member's list: its valid rows, then the error rows decided now, each mostly in order
// already, put in row order.
void ParserEngine::Verdicts::merge_error_rows(Group& g, std::uint32_t r, std::size_t valid_now,
                                              std::size_t decided_now) {
  std::vector<std::uint32_t>& list = g.hits[r];
  if (list.size() <= 1 || decided_now == 0) return;
  const InRowOrder in_order{g.done};
  const auto errors_from = list.end() - static_cast<std::ptrdiff_t>(decided_now);
  if (!std::is_sorted(errors_from, list.end(), in_order)) std::sort(errors_from, list.end(), in_order);
  if (errors_from == list.begin() || !in_order(*errors_from, *(errors_from - 1))) return;
  // The few error rows go in among the valid rows: each one's place is searched for, and the
  // valid rows between two places move by blocks (valid rows first on a tie).
  std::vector<std::uint32_t>& errs = e.merge_scratch_;
  errs.assign(errors_from, list.end());
  std::vector<std::size_t>& at = e.merge_at_;
  at.resize(errs.size());
  std::size_t lo = 0;
  for (std::size_t j = 0; j < errs.size(); ++j) {
    lo += partition_at(valid_now - lo, [&, from = lo](std::size_t i) { return !in_order(errs[j], list[from + i]); });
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

// The bytes in no row of a member and in no passing candidate, up to where no later row can
// take them, are counted as dropped for it.
void ParserEngine::Verdicts::count_dropped(std::size_t gi) {
  Group& g = e.groups_[gi];
  const std::uint64_t live = counted_up_to(gi);
  if (live <= g.counted) return;
  const Uncovered out{g.cover, g.counted, live};
  std::size_t cur = 0;
  const std::uint64_t base = out.count(g.counted, live, cur);
  bool failing = false;
  for (const Group::Failing& f : g.failing) failing = failing || f.span.start < live;
  const std::uint64_t kept_by_all = failing ? kept_by_failing(g, out) : 0;
  if (!failing) e.hit_scratch_.assign(g.members.size(), 0);
  for (std::uint32_t r = 0; r < g.members.size(); ++r) {
    // A member keeps the bytes of all failing candidates when each one that hits it is one of
    // its error rows (each error row is a failing candidate of its own): mostly so.
    const std::uint64_t kept =
        g.member[r].errors.size() == e.hit_scratch_[r] ? kept_by_all : kept_by_member(g, r, out, failing);
    e.dropped_ += base - kept;
  }
  let_go_counted(g, live);
}

// Bytes before it are in no later row: neither in an open candidate or header of the group nor
// in a failed candidate that waits.
std::uint64_t ParserEngine::Verdicts::counted_up_to(std::size_t gi) const {
  const Group& g = e.groups_[gi];
  std::uint64_t live = std::min(g.scanned, may_begin[gi]);
  for (const Group::Member& m : g.member) {
    if (!m.failed.empty()) live = std::min(live, m.failed.front().start);
  }
  return live;
}

// The bytes outside the passing candidates that the failing candidates keep all together; each
// one's own such bytes (e.failing_own_), and how many of them hit each member (e.hit_scratch_).
std::uint64_t ParserEngine::Verdicts::kept_by_failing(Group& g, const Uncovered& out) {
  const auto by_span_start = [](const Group::Failing& a, const Group::Failing& b) {
    return a.span.start < b.span.start;
  };
  if (!std::is_sorted(g.failing.begin(), g.failing.end(), by_span_start))
    std::sort(g.failing.begin(), g.failing.end(), by_span_start);
  std::vector<std::uint64_t>& own = e.failing_own_;
  std::vector<std::uint32_t>& hit_count = e.hit_scratch_;
  hit_count.assign(g.members.size(), 0);
  own.resize(g.failing.size());
  std::size_t cur = 0;
  for (std::size_t i = 0; i < g.failing.size(); ++i)
    own[i] = out.count(g.failing[i].span.start, g.failing[i].span.end, cur);
  Union u;
  for (std::size_t i = 0; i < g.failing.size(); ++i) {
    u.add_failing(out, g.failing[i].span, own[i]);
    for (const std::uint32_t r : g.failing[i].hit) ++hit_count[r];
  }
  return u.kept;
}

// The bytes outside the passing candidates that member r's own spans keep: its error rows
// merged with the failing candidates that miss its discriminators.
std::uint64_t ParserEngine::Verdicts::kept_by_member(Group& g, std::uint32_t r, const Uncovered& out,
                                                     bool failing) const {
  std::vector<Span>& errors = g.member[r].errors;
  const auto by_start = [](const Span& a, const Span& b) { return a.start < b.start; };
  if (!std::is_sorted(errors.begin(), errors.end(), by_start)) std::sort(errors.begin(), errors.end(), by_start);
  Union u;
  auto er = errors.begin();
  if (failing) {
    for (std::size_t i = 0; i < g.failing.size(); ++i) {
      const Group::Failing& f = g.failing[i];
      if (std::find(f.hit.begin(), f.hit.end(), r) != f.hit.end()) continue;
      for (; er != errors.end() && er->start <= f.span.start; ++er) u.add(out, *er);
      u.add_failing(out, f.span, e.failing_own_[i]);
    }
  }
  for (; er != errors.end(); ++er) u.add(out, *er);
  return u.kept;
}

// What ends before `live` is counted past: the members' error rows and kept valid rows, the
// failing and the passing candidates.
void ParserEngine::Verdicts::let_go_counted(Group& g, std::uint64_t live) {
  for (Group::Member& m : g.member) {
    std::erase_if(m.errors, [&](const Span& x) { return x.end <= live; });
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

// The valid rows kept for the verdicts that no waiting failed candidate, nor one still to come
// (at or after the first open candidate), can need any more.
void ParserEngine::Verdicts::forget_rows() {
  for (std::size_t gi = 0; gi < e.groups_.size(); ++gi) {
    if (checked(e.groups_[gi])) oldest_waiting = std::min(oldest_waiting, may_begin[gi]);
  }
  if (oldest_waiting == kNever)
    e.valid_recent_.clear();
  else
    std::erase_if(e.valid_recent_, [&](const Holding& v) { return v.end <= oldest_waiting; });
}

}  // namespace velkor
