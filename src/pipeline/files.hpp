// Whole-file reads and writes for the page (imports, exports, files opened for views).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velkor {

// Reads above this size are refused: the answer travels as JSON and must stay bounded.
inline constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;

struct FileResult {
  bool ok = true;
  std::string error;  // the complete text for the page
};

// Regular files only, at most kMaxReadBytes; never blocks on a FIFO or device.
FileResult read_file_bytes(const std::string& path, std::vector<std::uint8_t>& out);
// The same, then strict UTF-8 (a leading byte-order mark stays part of the text).
FileResult read_text_file(const std::string& path, std::string& out);

// Replaces the file atomically: a temporary file in the same folder, written, flushed to
// disk and renamed over the target, so a failed save leaves the old file whole.
FileResult write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace velkor
