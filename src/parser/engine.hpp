// The installed templates, one scan state per template, and the running counters.
#pragma once

#include <cstdint>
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
  std::uint64_t frame_start = 0;  // stream offset of the open frame's first byte
  bool in_frame = false;
};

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

  // Runs every template's scan over one chunk whose first byte has stream offset
  // `chunk_start`; appends the rows of completed frames (tsMs = ts_ms) and grows the counters.
  void feed(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms,
            std::vector<FrameRow>& rows);

  // After the store was cleared: counters to 0, partial frames dropped (templates stay installed).
  void reset_after_clear();

  std::uint64_t total() const { return total_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t dropped() const { return dropped_; }
  const std::vector<FrameTemplate>& templates() const { return templates_; }
  const std::vector<TemplateState>& states() const { return states_; }

 private:
  struct Plan;
  void rebuild_plans();
  void extract(const Plan& plan, TemplateState& st, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start,
               std::uint64_t ts_ms, std::vector<FrameRow>& rows);
  void complete(const Plan& plan, TemplateState& st, std::uint64_t ts_ms, std::vector<FrameRow>& rows);

  std::vector<FrameTemplate> templates_;
  std::vector<TemplateState> states_;
  std::vector<Plan> plans_;  // resolved from templates_, same order
  std::uint64_t total_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t dropped_ = 0;
};

// Template settings resolved once at install, so the per-byte scan reads plain values.
struct ParserEngine::Plan {
  enum class Mode : std::uint8_t { Footer, FixedLength, LengthField, Other };
  struct Disc {
    std::uint64_t offset;
    std::vector<std::uint8_t> value;
  };
  const FrameTemplate* tpl = nullptr;
  bool enabled = false;
  Mode mode = Mode::Other;
  std::vector<std::uint8_t> header;
  std::uint64_t max_len = 512;
  bool fixed_usable = false;
  std::uint64_t fixed_len = 0;
  std::uint64_t len_offset = 0;
  std::uint64_t len_size = 1;
  std::uint64_t len_end = 1;  // len_offset + len_size, saturated
  bool len_big = false;
  std::int64_t len_adjust = 0;
  std::vector<std::uint8_t> footer;
  std::vector<Disc> discs;  // boundary discriminator, then discs, then field discriminators
  ChecksumPlan checksum;
  std::vector<FieldPlan> fields;

  static Plan of(const FrameTemplate& tpl);
};

}  // namespace velkor
