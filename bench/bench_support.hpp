// Small pieces the benchmarks share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velkor::bench {

// The value at fraction q (0..1) of the sorted samples; 0 with no samples.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace velkor::bench
