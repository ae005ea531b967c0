// The charts of a group, each in its own file: time charts (time_chart.cpp), the frame-time
// histogram (histogram_chart.cpp) and percentile curve (percentile_chart.cpp). A chart draws one
// or more runs (a report has one, a comparison several); it returns an empty string when no run
// has a value to draw.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vekhost/report/histogram_bins.h"
#include "tools/vekhost/report/series.h"

namespace vek::vekhost::report {

// One run's series in a chart, with the class that colours it.
struct RunView {
  const Series* series;
  std::string run;        // "a", "b" or "run": the curves' data-run
  std::string css_class;  // their colour
  std::string label;      // raw, for the legend
  // The frame time runs between the application's CPU frame starts (PresentMon's v2 metrics),
  // not between presents: the frame-time curve's legend says so.
  bool cpu_starts = false;
};

// The lowest and highest of the values added.
struct Extent {
  double lo = 0;
  double hi = 0;
  bool any = false;
  void Add(double v) {
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
};

struct TimeChartKind {
  std::string_view name;  // the chart kind, also the curves' data-series
  std::string_view title;
  std::string_view y_label;
  std::string_view curve;  // what the curve is, in the legend of a single run
  Measure measure;
  bool zero_line = false;  // a line at 0, for lateness ("on target")
  bool marks = false;      // dropped frames and guest vblanks without a new frame
};

inline constexpr TimeChartKind kFrameTimeChart{"frame_time_ms",
                                               "Frame time over the run",
                                               "frame time, ms",
                                               "frame time (between the application's presents)",
                                               Measure::kFrameTime,
                                               false,
                                               true};
inline constexpr TimeChartKind kDisplayChart{
    "display_interval_ms", "Interval between display changes over the run", "display interval, ms",
    "interval between display changes of displayed frames", Measure::kDisplayInterval};
inline constexpr TimeChartKind kLatenessChart{"lateness_ms",
                                              "Lateness against the pacing target over the run",
                                              "lateness, ms",
                                              "the frame's display after its pacing target",
                                              Measure::kLateness,
                                              true,
                                              false};

// Columns across a time chart: one a pixel of its plot.
inline constexpr std::size_t kTimeColumns = 880;
// Points of a percentile curve at most: those of a distribution (envelope.h).
inline constexpr std::size_t kPercentilePoints = 2 * kDistributionPoints + 1;

// `chart.measure` of each run over the run's own time: per column of the chart the band where
// most of its frames lie (kBandLow to kBandHigh percentile), a line through the medians, and the
// column's slowest frame as a spike mark over both where it is one (IsSpike); the axis ends at
// TimeChartTop of the bands, spikes beyond it drawn at its top. With `chart.marks`, dropped frames
// and vblanks without a new frame as a count per column in a strip along the bottom.
std::string TimeChart(const TimeChartKind& chart, std::string_view id,
                      const std::vector<RunView>& runs);

// The frame times' distribution (FrameTimeDistribution) as a curve over a logarithmic axis of the
// share of frames at least as slow: the value of rank r of n at x = log10(n / (n - r + 1)), from
// the fastest at 0 (percentile 0) through 1 (90), 2 (99), 3 (99.9) to the slowest at log10(n).
// The frame times on a logarithmic axis too, from a 1-2-5 step at or below the fastest to one at
// or above the slowest; times below kLeastLogMs (0 ms, say) drawn at it.
inline constexpr double kLeastLogMs = 0.01;
std::string PercentileChart(std::string_view id, const std::vector<RunView>& runs);

// The histogram's body: from this percentile to that of every run's frame times, in at most
// kHistogramMaxBins bins; frames outside it go into a bar on each side.
inline constexpr double kHistogramBodyLow = 0.5;
inline constexpr double kHistogramBodyHigh = 99.5;
// About this many bins over the runs' central nine tenths (kBandLow to kBandHigh percentile),
// never narrower than kHistogramLeastWidth of the median frame time.
inline constexpr std::size_t kHistogramBins = 40;
inline constexpr std::size_t kHistogramMaxBins = 200;
inline constexpr double kHistogramLeastWidth = 1.0 / 200;

// The nearest-rank `p` percentile of a distribution: the value at the first of its ranks at or
// after that rank; NaN when empty.
double DistributionValue(const Distribution& d, double p);

// The bins of the runs' histogram: a round width of the central nine tenths' span /
// kHistogramBins or the least width, whichever is more, over the body of every run (at most
// kHistogramMaxBins of them from its start).
HistogramBins FitHistogramBins(const std::vector<Distribution>& runs);

// Frame times in bins of a round width over the runs' body, as a share of each run's frames, and
// the frames outside the body in a bar on either side. A decimated series counts its
// distribution, each value for the frames since the rank before it.
std::string HistogramChart(std::string_view id, const std::vector<RunView>& runs);

// Every chart of a group, element ids starting with `prefix`; `marks` draws dropped frames and
// vblanks without a new frame on the frame-time chart.
std::string Charts(std::string_view prefix, const std::vector<RunView>& runs, bool marks);

}  // namespace vek::vekhost::report
