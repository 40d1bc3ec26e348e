// One decoded frame, one decoded field, and the frames of one chunk with the engine's counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

struct FrameField {
  std::string id;
  std::string name;
  double raw = 0;
  double value = 0;  // raw * scale + offsetValue
  std::optional<std::string> text;
};

struct FrameRow {
  std::string tpl_id;
  std::string tpl_name;
  std::string color;
  std::uint64_t ts_ms = 0;
  std::uint64_t seq = 0;  // stream offset of the frame's first byte
  std::uint32_t len = 0;
  bool valid = false;
  std::optional<std::string> error;
  std::vector<FrameField> fields;
  std::vector<std::uint8_t> bytes;
};

struct FrameBatch {
  std::vector<FrameRow> rows;
  std::uint64_t total = 0;
  std::uint64_t errors = 0;
  std::uint64_t dropped = 0;
  std::uint64_t emit_ts = 0;
};

}  // namespace velkor
