#include "graphics/pacing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vek::gpu::detail {
namespace {

// Guest vblank times and periods come from the driver and may be anything; the arithmetic runs in
// 128 bits and saturates to 64 at the end, so no input overflows.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t Saturate(Wide value) {
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<std::int64_t>(value);
}

constexpr std::int64_t kNsPerUs = 1000;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMs = 1'000'000.0;

}  // namespace

std::int64_t PacingTarget(std::int64_t vblank_time, std::int64_t vblank_period,
                          std::int32_t offset_us, std::int64_t prev_target) {
  // An offset of 0 or less means the next guest vblank; no offset reaches past one period.
  const std::int64_t delay =
      offset_us <= 0 ? vblank_period
                     : std::min(static_cast<std::int64_t>(offset_us) * kNsPerUs, vblank_period);
  const Wide base = static_cast<Wide>(vblank_time) + delay;
  // Two paced presents land more than half a period apart: a frame that follows the same guest
  // vblank as the previous one moves on to the next period.
  const Wide floor = static_cast<Wide>(prev_target) + vblank_period / 2 + 1;
  if (base >= floor) return Saturate(base);
  const Wide periods = (floor - base + vblank_period - 1) / vblank_period;
  return Saturate(base + periods * vblank_period);
}

PacedWaitKind PlanPacedWait(std::int64_t remaining_ns, std::int64_t vblank_period) {
  if (vblank_period > kLongestPacedPeriodNs ||
      remaining_ns > 2 * static_cast<Wide>(vblank_period)) {
    return PacedWaitKind::kTooFarAhead;
  }
  if (remaining_ns > 0) return PacedWaitKind::kWait;
  return PacedWaitKind::kNone;
}

std::int64_t FrameLimitPeriod(double frame_limit) {
  if (!(frame_limit > 0.0)) return 0;  // also NaN
  const double period = kNsPerSecond * (1.0 / frame_limit);
  // 2^63: the first value past the range of the period (also an infinite one).
  constexpr double kPastMax = 9223372036854775808.0;
  if (!(period < kPastMax)) return kMax;
  return static_cast<std::int64_t>(period);
}

std::int64_t NextFrameDeadline(std::int64_t prev_deadline, std::int64_t period, std::int64_t now) {
  const Wide deadline = static_cast<Wide>(prev_deadline) + period;
  // More than one period behind: the schedule starts again from now.
  if (deadline + period < now) return now;
  return Saturate(deadline);
}

std::optional<PacingStatistics::Report> PacingStatistics::OnPresent(std::int64_t t,
                                                                    std::int64_t vblank_time,
                                                                    std::int64_t vblank_period) {
  if (prev_vblank_time_ != 0 && vblank_period > 0) {
    const Wide periods = (static_cast<Wide>(vblank_time) - prev_vblank_time_) / vblank_period;
    // Counted modulo 2^32, like the counter itself.
    if (periods >= 2) vblanks_without_frame_ += static_cast<std::uint32_t>(periods - 1);
  }
  prev_vblank_time_ = vblank_time;

  if (prev_present_ != 0) {
    const double interval_ms = static_cast<double>(static_cast<Wide>(t) - prev_present_) / kNsPerMs;
    interval_sum_ms_ += interval_ms;
    interval_sq_sum_ms_ += interval_ms * interval_ms;
    interval_max_ms_ = std::max(interval_max_ms_, interval_ms);
    ++interval_count_;
  }
  prev_present_ = t;

  if (window_start_ == 0) {
    window_start_ = t;
    return std::nullopt;
  }
  // A window with no interval yet stays open until one is gathered.
  if (static_cast<Wide>(t) - window_start_ <= kWindowNs || interval_count_ == 0) {
    return std::nullopt;
  }
  const double mean = interval_sum_ms_ / interval_count_;
  const double variance = std::max(interval_sq_sum_ms_ / interval_count_ - mean * mean, 0.0);
  const Report report{interval_count_, mean, std::sqrt(variance), interval_max_ms_,
                      vblanks_without_frame_};
  vblanks_without_frame_ = 0;
  interval_count_ = 0;
  interval_sum_ms_ = 0.0;
  interval_sq_sum_ms_ = 0.0;
  interval_max_ms_ = 0.0;
  window_start_ = t;
  return report;
}

}  // namespace vek::gpu::detail
