#pragma once

#include <chrono>
#include <cstdint>

namespace velkor {

// Milliseconds since the Unix epoch, 0 before it: every time that reaches the front end.
inline std::uint64_t now_ms_from(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
inline std::uint64_t now_ms() { return now_ms_from(std::chrono::system_clock::now()); }

}  // namespace velkor
