/*
 * Converts between times and vblank numbers by whole-period arithmetic from a fixed origin.
 */
#include "hostsim/vblank_clock.h"

#include <algorithm>
#include <cmath>

namespace vek::hostsim {

VblankClock::VblankClock(double hz, std::int64_t origin_ns)
    : origin_ns_(origin_ns), period_ns_(std::max<std::int64_t>(1, std::llround(1e9 / hz))) {}

std::int64_t VblankClock::AtOrAfter(std::int64_t t) const {
  if (t <= origin_ns_) return origin_ns_;
  // Rounds up: with origin 0 and period 10, 20 gives k = 2 and 21 gives k = 3.
  const std::int64_t k = (t - origin_ns_ + period_ns_ - 1) / period_ns_;
  return origin_ns_ + k * period_ns_;
}

std::uint64_t VblankClock::Index(std::int64_t t) const {
  if (t <= origin_ns_) return 0;
  return static_cast<std::uint64_t>((t - origin_ns_) / period_ns_);
}

}  // namespace vek::hostsim
