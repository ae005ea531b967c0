// Frame-time statistics of one application's swap chain, the way frame-pacing tools count them:
// frames and dropped frames, average FPS, frame-time percentiles, 1% and 0.1% lows and P1 FPS from
// the application's side, then the display side (the interval between display changes) and, for
// the runner's own runs, each present's lateness against its pacing target.
//
// The runner and `vekhost analyze` both fill a FrameSeries (one per application, process and swap
// chain) and share everything from here on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek::vekhost {

// Nearest-rank percentiles of a sample: the smallest value with at least p% of the sample at or
// below it. All 0 with a count of 0 when the sample is empty.
struct Quantiles {
  std::size_t count = 0;
  double p50 = 0.0;
  double p95 = 0.0;
  double p99 = 0.0;
  double max = 0.0;
};

Quantiles ComputeQuantiles(std::span<const double> values);

// One frame, in capture order.
struct FrameSample {
  double time_s = 0.0;  // when the application presented it, from the capture's start
  // The application's interval since its previous present; none for the first.
  std::optional<double> frame_time_ms;
  bool dropped = false;  // never displayed: replaced by a newer frame first
  // The interval between this frame's display and the previous displayed frame's; none for a
  // dropped frame and for the first display.
  std::optional<double> display_interval_ms;
  // A run's own: how long after its pacing target the frame was displayed; none without a target.
  std::optional<double> lateness_ms;
  // A run's own: guest vblanks that passed without a new frame before this frame's display.
  std::uint64_t vblanks_without_frame = 0;
};

struct FrameSeries {
  std::string application;
  std::int64_t process_id = 0;
  std::string swap_chain;
  bool run = false;  // the runner's own run: lateness and vblanks without a frame are known
  std::vector<FrameSample> frames;
};

struct FrameSummary {
  std::uint64_t frames = 0;   // every present, dropped ones included
  std::uint64_t dropped = 0;  // presents never displayed
  Quantiles frame_time_ms;    // over every frame time, dropped frames' included
  // None without a frame time.
  std::optional<double> average_fps;     // 1000 / the mean frame time
  std::optional<double> low_1pct_fps;    // 1000 / the mean of the slowest 1% of frame times
  std::optional<double> low_0_1pct_fps;  // the same over the slowest 0.1%
  std::optional<double> p1_fps;          // 1000 / the 99th-percentile frame time
  Quantiles display_interval_ms;         // over displayed frames
  std::optional<Quantiles> lateness_ms;  // a run's own; over frames with a target
  std::uint64_t vblanks_without_frame = 0;
};

FrameSummary SummarizeFrames(const FrameSeries& series);

// 1000 / the mean of the slowest `fraction` of `frame_times_ms` (at least one frame); none for an
// empty sample or a mean of 0.
std::optional<double> LowFps(std::span<const double> frame_times_ms, double fraction);

// The summary as a table for the console, each line indented by two spaces and ending in '\n'.
std::string FormatFrameSummary(const FrameSummary& summary);

}  // namespace vek::vekhost
