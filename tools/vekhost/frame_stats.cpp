/*
 * Boils a series of frames down to quantiles and FPS figures and lays them out as a text table.
 * SummarizeFrames sorts the usable samples into one list per statistic, then hands each list to
 * ComputeQuantiles and the frame times also to LowFps. A statistic without samples stays empty and
 * is printed as n/a. FPS figures are derived from frame times at the end, never averaged as FPS.
 */
#include "tools/vekhost/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "host/format.h"

namespace vek::vekhost {
namespace {

// The list must be ascending and not empty, as there is no rank to clamp to otherwise. The 99th
// percentile of 50 values is ceil(49.5), rank 50, the slowest.
double NearestRank(const std::vector<double>& sorted, double percent) {
  const auto n = static_cast<double>(sorted.size());
  auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * n));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

std::optional<double> Fps(double ms) {
  // Also turns away NaN, which a plain test for ms <= 0 would let through.
  if (!(ms > 0.0)) {
    return std::nullopt;
  }
  return 1000.0 / ms;
}

std::string FpsCell(const std::optional<double>& fps) {
  return fps ? Format("{:9.2f}", *fps) : Format("{:>9}", "n/a");
}

std::string QuantileCells(const Quantiles& q, bool with_p95) {
  if (q.count == 0) {
    return Format("{:>9}", "n/a");
  }
  if (with_p95) {
    return Format("{:9.3f} {:9.3f} {:9.3f} {:9.3f}", q.p50, q.p95, q.p99, q.max);
  }
  // The p95 cell is left blank but keeps its width, so p99 and max stay under their headings.
  return Format("{:9.3f} {:>9} {:9.3f} {:9.3f}", q.p50, "", q.p99, q.max);
}

// A value that exists and is a number; anything else is left out of a statistic.
bool Usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

Quantiles ComputeQuantiles(std::span<const double> values) {
  Quantiles q;
  q.count = values.size();
  if (values.empty()) {
    return q;
  }
  // Sorting needs a copy, as the caller's values are read-only. They must hold no NaN, which
  // SummarizeFrames sees to with Usable.
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  q.p50 = NearestRank(sorted, 50.0);
  q.p95 = NearestRank(sorted, 95.0);
  q.p99 = NearestRank(sorted, 99.0);
  q.max = sorted.back();
  return q;
}

std::optional<double> LowFps(std::span<const double> frame_times_ms, double fraction) {
  if (frame_times_ms.empty()) {
    return std::nullopt;
  }
  std::vector<double> slowest(frame_times_ms.begin(), frame_times_ms.end());
  // Rounded down but at least one frame: 1% of 250 frames is 2, of 50 frames 1. The fraction must
  // not exceed 1, or the count would run past the end of the list.
  const auto count = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(static_cast<double>(slowest.size()) * fraction)));
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(count),
                    slowest.end(), std::greater<>());
  const double sum =
      std::accumulate(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(count), 0.0);
  // The frame times are averaged before converting: 20 ms and 30 ms make 25 ms, 40 FPS.
  return Fps(sum / static_cast<double>(count));
}

FrameSummary SummarizeFrames(const FrameSeries& series) {
  FrameSummary s;
  std::vector<double> frame_times, display_intervals, lateness;
  for (const FrameSample& f : series.frames) {
    ++s.frames;
    s.dropped += f.dropped ? 1 : 0;
    if (Usable(f.frame_time_ms)) {
      frame_times.push_back(*f.frame_time_ms);
    }
    // A dropped frame gives no display interval, though its frame time above still counts.
    if (!f.dropped && Usable(f.display_interval_ms)) {
      display_intervals.push_back(*f.display_interval_ms);
    }
    if (Usable(f.lateness_ms)) {
      lateness.push_back(*f.lateness_ms);
    }
    s.vblanks_without_frame += f.vblanks_without_frame;
  }
  s.frame_time_ms = ComputeQuantiles(frame_times);
  if (!frame_times.empty()) {
    const double sum = std::accumulate(frame_times.begin(), frame_times.end(), 0.0);
    s.average_fps = Fps(sum / static_cast<double>(frame_times.size()));
    s.low_1pct_fps = LowFps(frame_times, 0.01);
    s.low_0_1pct_fps = LowFps(frame_times, 0.001);
    // The slow 1% of frame times is the low 1% of FPS, hence p99 here.
    s.p1_fps = Fps(s.frame_time_ms.p99);
  }
  s.display_interval_ms = ComputeQuantiles(display_intervals);
  // Set only for a run, even when no sample was usable; FormatFrameSummary shows the lateness and
  // vblank rows by whether it is set.
  if (series.run) {
    s.lateness_ms = ComputeQuantiles(lateness);
  }
  return s;
}

std::string FormatFrameSummary(const FrameSummary& s) {
  std::string out;
  out += Format("  {:<36} {:>9}\n", "frames", s.frames);
  out += Format("  {:<36} {:>9}\n", "dropped", s.dropped);
  out += Format("  {:<36} {}\n", "average FPS", FpsCell(s.average_fps));
  out += Format("  {:<36} {}\n", "1% low FPS", FpsCell(s.low_1pct_fps));
  out += Format("  {:<36} {}\n", "0.1% low FPS", FpsCell(s.low_0_1pct_fps));
  out += Format("  {:<36} {}\n", "P1 FPS (1000 / p99 frame time)", FpsCell(s.p1_fps));
  out += Format("  {:<36} {:>9} {:>9} {:>9} {:>9}\n", "", "p50", "p95", "p99", "max");
  out += Format("  {:<36} {}\n", "frame time, ms between presents",
                QuantileCells(s.frame_time_ms, true));
  out +=
      Format("  {:<36} {}\n", "display interval, ms", QuantileCells(s.display_interval_ms, false));
  if (s.lateness_ms) {
    out += Format("  {:<36} {}\n", "lateness vs pacing target, ms",
                  QuantileCells(*s.lateness_ms, false));
    out += Format("  {:<36} {:>9}\n", "vblanks without a new frame", s.vblanks_without_frame);
  }
  return out;
}

}  // namespace vek::vekhost
