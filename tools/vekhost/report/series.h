// A group's frames as the report draws them. Either every frame (a view of the columns a run or a
// capture was read into, or columns read from a summary's per-frame series), or a summary's
// decimated series: per time column the minimum, maximum, median and band percentiles of each
// measure and the counts of frames, dropped frames and frames after vblanks without a new frame,
// with the distribution of the group's frame times.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/vekhost/report/summary_doc.h"
#include "tools/vekhost/stats/envelope.h"
#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost::report {

enum class Measure { kFrameTime, kDisplayInterval, kLateness };

// One measure of a decimated series, one entry a column; NaN where a column has none.
struct DecimatedMeasure {
  std::vector<double> min, max, median;
  std::vector<double> low, high;  // the band's percentiles; a summary without them: min and max
};

struct DecimatedSeries {
  double bucket_s = 0;
  std::vector<double> time_s;  // each column's start
  std::vector<std::uint32_t> frames, dropped, vblanks_without_frame;
  DecimatedMeasure frame_time_ms, display_interval_ms, lateness_ms;
  // The frame times' distribution (envelope.h); empty when the summary has none. Ranks ascend
  // within [1, count].
  Distribution frame_times;
  const DecimatedMeasure& Of(Measure m) const;
};

class Series {
 public:
  Series() = default;
  // A view of `frames`, which must outlive the series; times must ascend (a capture's and a
  // run's do).
  explicit Series(const FrameColumns& frames, bool run) : view_(&frames), run_(run) {}

  // Every frame, sorted by time; frames without a time are left out. Empty when decimated.
  const FrameColumns& frames() const { return view_ != nullptr ? *view_ : owned_; }
  const std::vector<float>& Of(Measure m) const;

  bool decimated() const { return decimated_; }
  const DecimatedSeries& decimated_series() const { return decimation_; }

  // The series holds lateness and vblanks without a new frame (a run's own group).
  bool run() const { return run_; }
  // Frames (or, decimated, columns) in the series.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // From a summary group's "series" (summary_json.h); empty when it has none. Numbers beyond the
  // report's bound are drawn at it.
  static Series FromGroup(const json& group);

 private:
  const FrameColumns* view_ = nullptr;
  FrameColumns owned_;
  bool run_ = false;
  bool decimated_ = false;
  DecimatedSeries decimation_;
};

// The frame times that exist, as doubles, in frame order; empty when decimated.
std::vector<double> FrameTimes(const Series& s);

// The distribution of the frame times: of every frame, or the decimated series' own.
Distribution FrameTimeDistribution(const Series& s);

}  // namespace vek::vekhost::report
