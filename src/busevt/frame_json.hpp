// JSON form of decoded frames (the bus's fallback events while no channel is registered):
// fixed key order, no blanks, numbers as the front end reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/json_text.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

std::string frame_field_json(const FrameField& field);
std::string frame_row_json(const FrameRow& row);
std::string frame_batch_json(const FrameBatch& batch);

// Appending forms, for writers that build one payload.
void append_frame_field_json(std::string& out, const FrameField& field);
void append_frame_row_json(std::string& out, const FrameRow& row);
void append_frame_batch_json(std::string& out, const FrameBatch& batch);

}  // namespace velkor
