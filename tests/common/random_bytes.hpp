// Reproducible pseudo-random bytes (xorshift), for large payloads in tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor::testing {

inline std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

}  // namespace velkor::testing
