// The benchmarks' percentile: nearest rank over nanosecond samples, in microseconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek::gpu {

// Sorts `values` in place; 0 for none.
inline double PercentileUs(std::vector<std::int64_t>& values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1] / 1000.0;
}

}  // namespace vek::gpu
