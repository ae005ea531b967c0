// The time base of the graphics system: the steady clock as a signed 64-bit count of nanoseconds.
// Drivers report guest vblank times on the same clock and in the same unit.
#pragma once

#include <chrono>
#include <cstdint>

namespace vek::gpu {

// [any thread, lock-free] One reading of the steady clock, in nanoseconds.
inline std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vek::gpu
