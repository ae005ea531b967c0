#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/plot.h"

namespace vek::vekhost::report {

// The i-th smallest of n frame times is at the percentile 100 * i / n.
std::string PercentileChart(std::string_view id, const std::vector<RunView>& runs) {
  Extent y;
  std::vector<std::vector<double>> sorted;
  for (const RunView& r : runs) {
    sorted.push_back(Present(r.series->frame_time_ms));
    std::sort(sorted.back().begin(), sorted.back().end());
    for (const double v : sorted.back()) {
      y.Add(v);
    }
  }
  if (!y.any) {
    return "";
  }
  Plot plot(Axis{0, 100, 10}, MakeAxis(y.lo, y.hi, true));
  for (const double p : {50.0, 95.0, 99.0}) {
    plot.VerticalMark(p, "reference", Format("p{:.0f}", p));
  }
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::vector<double>& values = sorted[k];
    std::vector<std::optional<Point>> points;
    for (std::size_t i = 0; i < values.size(); ++i) {
      points.push_back(Point{
          100.0 * static_cast<double>(i + 1) / static_cast<double>(values.size()), values[i]});
    }
    if (values.empty()) {
      continue;
    }
    plot.Curve(runs[k].css_class, "frame_time_percentile", runs[k].run, points);
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frame time" : runs[k].label});
  }
  legend.push_back({"reference", "p50, p95, p99"});
  return plot.Render("percentiles", id, "Frame time percentiles (nearest rank)", "percentile",
                     "frame time, ms", legend);
}

}  // namespace vek::vekhost::report
