// The hex view's access to the stored stream: a window with its times and frame spans,
// a search over everything held, and clearing the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/json_read.hpp"
#include "pipeline/capture_store.hpp"

namespace velkor {

inline constexpr std::size_t kMaxSearchHits = 500;
inline constexpr const char* kBufferLockBroken = "缓冲锁中毒";
inline constexpr const char* kEmptyPattern = "搜索内容为空";

struct SpanCopy {
  std::uint64_t start = 0;
  std::uint32_t len = 0;
  std::uint32_t tpl = 0;  // index into HexWindow::tpl_ids
  bool valid = false;
};

struct HexWindow {
  std::uint64_t start = 0;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t ts_first = 0;
  std::uint64_t ts_last = 0;
  std::vector<SpanCopy> spans;       // ascending start; equal starts keep queue order
  std::vector<std::string> tpl_ids;  // each template id once
  const std::string& tpl_id(const SpanCopy& s) const { return tpl_ids[s.tpl]; }
};

// nullopt: the ring's lock is broken.
std::optional<HexWindow> hex_fetch(CaptureStore& store, std::uint64_t start, std::uint64_t end);
// {"start", "total", "bytes", "tsFirst", "tsLast", "spans"} in that order, each span
// {"start", "len", "tplId", "valid"}.
std::string hex_window_json(const HexWindow& w);
// The most that hex_window_json(w) and its answer's envelope take.
std::size_t hex_window_json_bound(const HexWindow& w);

struct SearchResult {
  bool ok = true;
  std::string error;
  std::vector<std::uint64_t> hits;  // ascending, at most 500, overlapping matches included
};
SearchResult hex_search(CaptureStore& store, std::span<const std::uint8_t> pattern);

// Offsets of the first matches of `pattern` in `hay` (base added), at most `limit`.
void find_all(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> pattern, std::uint64_t base,
              std::size_t limit, std::vector<std::uint64_t>& hits);

// Empties ring, spans and the parser's counters and carried bytes; a broken part is skipped.
void hex_clear(CaptureStore& store);

}  // namespace velkor
