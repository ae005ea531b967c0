// The frame numbers (tools/vekhost/stats/): statistics of a series of frames, their variation and
// envelope, the group filter and the JSON summary document, the same for a run and a capture. They
// may use shared/ only.
//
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
#include <string_view>
#include <utility>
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
  // Made by a driver's frame generation, not by the application (a capture's FrameType); its frame
  // time is none, the application's next (2.x) or previous (v2 metrics) frame spans it.
  bool generated = false;
  std::uint8_t present_mode = 0;  // an index into FrameSeries::present_modes
};

// What a group's frame time measures. A PresentMon "v2 metrics" capture's FrameTime is the
// interval between the application's CPU frame starts; every other source's is the interval
// between presents.
enum class FrameTimeKind : std::uint8_t { kBetweenPresents, kBetweenCpuStarts };

// "between_presents", "between_cpu_starts": the JSON summary's "frame_time_kind".
std::string_view FrameTimeKindName(FrameTimeKind kind);

// A measure is kept as a float; widened back, it is the double of the float's shortest decimal, so
// that a value read as text of up to 6 significant digits ("16.4754") comes back exactly as the
// double the text reads as, and any other within a float's precision.
double WidenFloat(float value);

// One group's frames as compact columns, one entry a frame in capture order: what the statistics
// sort for the percentiles, what the time charts and the JSON series are drawn from. A missing
// value is NaN. 17 bytes a frame for a capture.
struct FrameColumns {
  std::vector<double> time_s;              // FrameSample::time_s, ascending in a capture's order
  std::vector<float> frame_time_ms;        // NaN: none (the first frame, NA)
  std::vector<float> display_interval_ms;  // NaN: none (a dropped frame, the first display, NA)
  std::vector<std::uint8_t> dropped;       // 1: never displayed
  // A run's own, empty for a capture:
  std::vector<float> lateness_ms;                    // NaN: no target
  std::vector<std::uint32_t> vblanks_without_frame;  // before this frame's display
  // A capture's, where it has the column and a frame is not 0 (empty otherwise: every frame 0):
  std::vector<std::uint8_t> generated;     // FrameType: 1 for a generated frame
  std::vector<std::uint8_t> present_mode;  // PresentMode: an index into present_modes
};

struct FrameSeries {
  std::string application;
  std::int64_t process_id = 0;
  std::string swap_chain;
  bool run = false;  // the runner's own run: lateness and vblanks without a frame are known
  FrameTimeKind frame_time_kind = FrameTimeKind::kBetweenPresents;
  bool frame_type = false;  // the capture tells generated frames apart: frames.generated is kept
  // The present modes the group's frames were shown with, in the order first seen (PresentMode;
  // at most 256, the last standing for any further ones); empty without the column.
  std::vector<std::string> present_modes;
  FrameColumns frames;
  // The sum of every usable frame time, in capture order and at full precision, for the mean;
  // Add keeps it.
  double frame_time_sum_ms = 0.0;
  double display_interval_sum_ms = 0.0;  // the same of every display interval

  std::size_t size() const { return frames.time_s.size(); }
  // Appends a frame; a display interval of a dropped frame is left out. A run's lateness and
  // vblanks are kept only when `run` is set, generated only with `frame_type`, the present mode
  // only with present_modes.
  void Add(const FrameSample& frame);
  // Frame `i` as a sample, its measures widened back (WidenFloat).
  FrameSample Frame(std::size_t i) const;
  // Keeps the frames whose time is within [from_s, to_s] (and the sum right).
  void Restrict(double from_s, double to_s);
};

// What the stutter count takes as a stutter: a frame time above this many times the moving median
// of its neighbours (analyze's --stutter-factor).
inline constexpr double kDefaultStutterFactor = 2.5;
// The neighbours: this many frames before a frame and as many after it.
inline constexpr std::size_t kStutterNeighbours = 10;

// An interval around a headline number, from the group's own frames (frame_noise.h).
struct Interval {
  double low = 0.0;
  double high = 0.0;
};

struct HeadlineNoise {
  Interval average_fps;
  Interval low_1pct_fps;
  Interval frame_time_p99_ms;
  std::size_t blocks = 0;     // the blocks of consecutive frames resampled
  std::size_t resamples = 0;  // how many resamples the intervals are of
};

struct SummaryOptions {
  double stutter_factor = kDefaultStutterFactor;
  bool noise = true;  // the headline numbers' intervals
};

struct FrameSummary {
  FrameTimeKind frame_time_kind = FrameTimeKind::kBetweenPresents;
  std::uint64_t frames = 0;   // every present, dropped ones included
  std::uint64_t dropped = 0;  // presents never displayed
  Quantiles frame_time_ms;    // over every frame time, dropped frames' included
  // None without a frame time.
  std::optional<double> average_fps;     // 1000 / the mean frame time
  std::optional<double> low_1pct_fps;    // 1000 / the mean of the slowest 1% of frame times
  std::optional<double> low_0_1pct_fps;  // the same over the slowest 0.1%
  std::optional<double> p1_fps;          // 1000 / the 99th-percentile frame time
  // The order of the frames: the absolute difference between each frame time and the one before
  // it (frames without a frame time skipped), its percentiles.
  Quantiles frame_to_frame_ms;
  // Stutters: frames whose frame time is above stutter_factor times the median of their
  // neighbours' (up to kStutterNeighbours before and after it that have a frame time, the lower
  // middle of an even count); their number, their share of the frames with a frame time and
  // their frame time's share of all of it.
  double stutter_factor = kDefaultStutterFactor;
  std::uint64_t stutters = 0;
  std::optional<double> stutter_frame_share;
  std::optional<double> stutter_time_share;
  std::optional<double> dropped_share;  // dropped / frames
  Quantiles display_interval_ms;        // over displayed frames
  // What was displayed: 1000 / the mean display interval, and the lows of display intervals.
  std::optional<double> displayed_fps;
  std::optional<double> displayed_low_1pct_fps;
  std::optional<double> displayed_low_0_1pct_fps;
  // Frames of a driver's frame generation (where the capture tells them apart): how many, and of
  // those how many were displayed. Every frame-time number above is of the application's frames;
  // the display numbers are of every frame shown.
  std::optional<std::uint64_t> generated_frames;
  std::uint64_t generated_displayed = 0;
  // Frames per present mode, in the order first seen; empty without the column.
  std::vector<std::pair<std::string, std::uint64_t>> present_modes;
  std::optional<Quantiles> lateness_ms;  // a run's own; over frames with a target
  std::uint64_t vblanks_without_frame = 0;
  // Intervals of the average FPS, the 1% low and the p99 frame time; none for fewer frames than
  // make one.
  std::optional<HeadlineNoise> noise;
};

// [any thread] Every number on every frame of the series; sorts a copy of one measure at a time
// (4 bytes a frame).
FrameSummary SummarizeFrames(const FrameSeries& series, const SummaryOptions& options = {});

// 1000 / the mean of the slowest `fraction` of `frame_times_ms` (at least one frame); none for an
// empty sample or a mean of 0.
std::optional<double> LowFps(std::span<const double> frame_times_ms, double fraction);

// The summary as a table for the console, each line indented by two spaces and ending in '\n'.
std::string FormatFrameSummary(const FrameSummary& summary);

}  // namespace vek::vekhost
