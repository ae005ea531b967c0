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
    sorted.push_back(FrameTimes(*r.series));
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
    // The ranks ceil(j * n / m) for j = 1..m: every frame of a short series, evenly spread
    // ranks of a long one, the slowest frame in both.
    const std::size_t n = values.size();
    const std::size_t m = std::min(n, kPercentilePoints);
    std::vector<std::optional<Point>> points;
    points.reserve(m);
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t rank = (j * n + m - 1) / m;
      points.push_back(
          Point{100.0 * static_cast<double>(rank) / static_cast<double>(n), values[rank - 1]});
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
