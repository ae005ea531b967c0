// The arithmetic of the presentation loop, as small pure functions.
//
// The loop paces a present to a fixed offset after the guest vblank its frame follows (at most one
// vblank period later, and more than half a period after the previous paced present), waits for
// that target (paced_wait.h), gathers 5-second statistics of
// the paced present intervals, and holds the present rate to the frame limit. All times are
// steady-clock nanoseconds (signed 64 bits); none of these functions overflows for any input.
// Everything here runs on the presentation thread; nothing is shared.
#pragma once

#include <cstdint>
#include <optional>

namespace vek::gpu::detail {

// The longest guest vblank period a paced wait follows: a refresh slower than 4 Hz is no display,
// and a driver that reports one (or garbage) gets its presents without a wait.
inline constexpr std::int64_t kLongestPacedPeriodNs = 250'000'000;

// Target of a paced present for a frame that follows the guest vblank at `vblank_time`, with the
// guest vblank period `vblank_period`: `offset_us` after that vblank (an offset of 0 or less
// meaning the next vblank, and never more than one period), moved on by whole periods until it
// lies more than half a period after `prev_target` (0: no previous target). Requires
// vblank_time != 0 and vblank_period > 0 (the loop checks).
std::int64_t PacingTarget(std::int64_t vblank_time, std::int64_t vblank_period,
                          std::int32_t offset_us, std::int64_t prev_target);

// What to do with the time left before the target.
enum class PacedWaitKind {
  kTooFarAhead,  // more than two periods, or a period past kLongestPacedPeriodNs: no wait, forget
                 // prev_target
  kNone,         // target reached or past
  kWait,         // the paced wait (paced_wait.h) until the target
};
PacedWaitKind PlanPacedWait(std::int64_t remaining_ns, std::int64_t vblank_period);

// Frame limit: the period in ns of a limit in presents per second, truncated; 0 means no limit
// (0, negative, NaN). A limit too small for its period to fit gives the largest period there is.
std::int64_t FrameLimitPeriod(double frame_limit);

// The next frame-limit deadline after a present at `now`: one period after the previous deadline,
// or `now` when the schedule fell more than one period behind. Saturates instead of overflowing.
std::int64_t NextFrameDeadline(std::int64_t prev_deadline, std::int64_t period, std::int64_t now);

// The 5-second statistics window of paced presents.
inline constexpr char kPacingStatsFormat[] =
    "Paced presentation 5s: {} frames, interval {:.3f} ms mean, {:.3f} ms stdev, {:.3f} ms max, "
    "{} vblanks without a new frame";

class PacingStatistics {
 public:
  // A window closes at the first counted present more than this long after the window opened.
  static constexpr std::int64_t kWindowNs = 4'999'999'999;

  struct Report {
    std::uint32_t frames;  // intervals gathered in the window
    double mean_ms;
    double stdev_ms;
    double max_ms;
    std::uint32_t vblanks_without_frame;
  };

  // One paced present that the statistics step counts: t = clock read after the present, with
  // that iteration's vblank time and period. Returns the report when the window closes (the
  // window is reset whether or not the caller writes it).
  std::optional<Report> OnPresent(std::int64_t t, std::int64_t vblank_time,
                                  std::int64_t vblank_period);

 private:
  std::int64_t window_start_ = 0;  // 0: no window opened yet
  std::int64_t prev_present_ = 0;
  std::int64_t prev_vblank_time_ = 0;
  std::uint32_t interval_count_ = 0;
  double interval_sum_ms_ = 0.0;
  double interval_sq_sum_ms_ = 0.0;
  double interval_max_ms_ = 0.0;
  std::uint32_t vblanks_without_frame_ = 0;
};

}  // namespace vek::gpu::detail
