// The guest vblank clock of the simulated driver: vblank k falls at origin + k × period, where the
// origin is the steady-clock moment the clock was made (nanoseconds). A frame "follows" the first
// guest vblank at or after the moment it finished: that is the vblank at which the console's
// display would flip it.
#pragma once

#include <cstdint>

namespace vek::hostsim {

// [any thread; immutable once made]
class VblankClock {
 public:
  // A rate above 0; the period is rounded to whole nanoseconds, at least 1.
  VblankClock(double hz, std::int64_t origin_ns);

  std::int64_t origin_ns() const { return origin_ns_; }
  std::int64_t period_ns() const { return period_ns_; }

  // The time of vblank `index` (0 is the origin).
  std::int64_t Time(std::uint64_t index) const {
    return origin_ns_ + static_cast<std::int64_t>(index) * period_ns_;
  }
  // The first vblank at or after `t`; the origin for any `t` before it.
  std::int64_t AtOrAfter(std::int64_t t) const;
  // The index of the last vblank at or before `t`; 0 for any `t` at or before the origin.
  std::uint64_t Index(std::int64_t t) const;

 private:
  std::int64_t origin_ns_;
  std::int64_t period_ns_;
};

}  // namespace vek::hostsim
