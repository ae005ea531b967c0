// The charts of a group, each in its own file: time charts (time_chart.cpp), the frame-time
// histogram (histogram_chart.cpp) and percentile curve (percentile_chart.cpp). A chart draws one
// or more runs (a report has one, a comparison several); it returns an empty string when no run
// has a value to draw.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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
// Points of a percentile curve at most.
inline constexpr std::size_t kPercentilePoints = 2000;

// `chart.measure` of each run over the run's own time: per column of the chart the band from the
// lowest to the highest frame in it and a line through the medians; with `chart.marks`, dropped
// frames and vblanks without a new frame as a count per column in a strip along the bottom.
std::string TimeChart(const TimeChartKind& chart, std::string_view id,
                      const std::vector<RunView>& runs);

// Nearest-rank percentiles of every frame time, at most kPercentilePoints of them (the slowest
// frame's always).
std::string PercentileChart(std::string_view id, const std::vector<RunView>& runs);

// Frame times in bins of a round width, as a share of each run's frames.
std::string HistogramChart(std::string_view id, const std::vector<RunView>& runs);

// Every chart of a group, element ids starting with `prefix`; `marks` draws dropped frames and
// vblanks without a new frame on the frame-time chart.
std::string Charts(std::string_view prefix, const std::vector<RunView>& runs, bool marks);

}  // namespace vek::vekhost::report
