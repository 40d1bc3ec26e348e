// The engine's own helpers, shared by its stages (engine_scan.cpp, engine_verdict.cpp): spans of
// stream offsets kept in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velkor::engine_spans {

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

}  // namespace velkor::engine_spans
