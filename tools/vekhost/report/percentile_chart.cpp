#include <algorithm>
#include <cmath>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/plot.h"

namespace vek::vekhost::report {
namespace {

// "90", "99", "99.9": the percentile at x decades of the logarithmic axis.
std::string PercentileLabel(int decades) {
  if (decades == 0) {
    return "0";
  }
  return Format("{:.{}f}", 100.0 - 100.0 * std::pow(10.0, -decades), std::max(decades - 2, 0));
}

double AxisOf(double percentile) { return -std::log10(1.0 - percentile / 100.0); }

}  // namespace

std::string PercentileChart(std::string_view id, const std::vector<RunView>& runs) {
  Extent y;
  std::size_t most = 0;
  std::vector<Distribution> distributions;
  for (const RunView& r : runs) {
    distributions.push_back(FrameTimeDistribution(*r.series));
    const Distribution& d = distributions.back();
    if (d.ranks.empty()) {
      continue;
    }
    for (const double v : d.values) {
      y.Add(v);
    }
    most = std::max(most, d.count);
  }
  if (!y.any) {
    return "";
  }
  const int decades = std::max(1, static_cast<int>(std::ceil(std::log10(static_cast<double>(most)) - 1e-9)));
  Plot plot(Axis{0, static_cast<double>(decades), 1}, MakeAxis(y.lo, y.hi, true));
  std::vector<Tick> ticks;
  for (int d = 0; d <= decades; ++d) {
    ticks.push_back({static_cast<double>(d), PercentileLabel(d)});
  }
  plot.SetXTicks(std::move(ticks));
  std::string marked;
  for (const double p : {50.0, 95.0, 99.0, 99.9}) {
    if (AxisOf(p) <= std::log10(static_cast<double>(most))) {
      plot.VerticalMark(AxisOf(p), "reference", Format("p{:g}", p));
      marked += Format("{}p{:g}", marked.empty() ? "" : ", ", p);
    }
  }
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Distribution& d = distributions[k];
    if (d.ranks.empty()) {
      continue;
    }
    std::vector<std::optional<Point>> points;
    points.reserve(d.ranks.size());
    const double n = static_cast<double>(d.count);
    for (std::size_t i = 0; i < d.ranks.size(); ++i) {
      points.push_back(
          Point{std::log10(n / (n - static_cast<double>(d.ranks[i]) + 1.0)), d.values[i]});
    }
    plot.Curve(runs[k].css_class, "frame_time_percentile", runs[k].run, points);
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frame time" : runs[k].label});
  }
  if (!marked.empty()) {
    legend.push_back({"reference", marked});
  }
  return plot.Render("percentiles", id,
                     "Frame time percentiles (nearest rank; the slowest frames to the right)",
                     "percentile (logarithmic in the share of frames at least as slow)",
                     "frame time, ms", legend);
}

}  // namespace vek::vekhost::report
