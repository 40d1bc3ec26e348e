// The verdict stage, after every group has scanned the chunk: the verdicts of the failed
// candidates, the bytes counted as dropped, the rows of each member in stream order.
#include <algorithm>
#include <limits>

#include "parser/engine.hpp"
#include "parser/engine_spans.hpp"

namespace velkor {
namespace {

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

using engine_spans::push_span;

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
