// The installed templates, one scan state per template, and the running counters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "parser/frame_row.hpp"

namespace velkor {

class ParserEngine {
 public:
  // Runs every template's scan over one chunk whose first byte has stream offset
  // `chunk_start`; appends the rows of completed frames (tsMs = ts_ms) and grows the counters.
  void feed(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
            std::vector<FrameRow>& rows);

  // After the store was cleared: counters to 0 (templates stay installed).
  void reset_after_clear();

  std::uint64_t total() const { return total_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::uint64_t total_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace velkor
