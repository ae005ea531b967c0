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

// The frame-time axis is logarithmic too: ratios (a run 10% slower) are one distance apart
// wherever they lie, and the body and a tail of seconds both keep their room.
double LogOf(double ms) { return std::log10(std::max(ms, kLeastLogMs)); }

// Ticks at 1, 2 and 5 times the powers of ten within [lo, hi] (log10 of ms), only the powers
// where those would be too many.
std::vector<Tick> LogTicks(double lo, double hi) {
  std::vector<Tick> ticks;
  for (const bool fine : {true, false}) {
    ticks.clear();
    for (int e = static_cast<int>(std::floor(lo)); e <= static_cast<int>(std::ceil(hi)); ++e) {
      constexpr double kSteps[] = {1, 2, 5};
      for (std::size_t i = 0; i < (fine ? 3u : 1u); ++i) {
        const double v = kSteps[i] * std::pow(10.0, e);
        if (std::log10(v) >= lo - 1e-9 && std::log10(v) <= hi + 1e-9) {
          ticks.push_back({std::log10(v), Format("{:g}", v)});
        }
      }
    }
    if (ticks.size() <= kMaxTicks) {
      break;
    }
  }
  return ticks;
}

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
  const int decades =
      std::max(1, static_cast<int>(std::ceil(std::log10(static_cast<double>(most)) - 1e-9)));
  // From the 1-2-5 step at or below the fastest frame to the one at or above the slowest.
  const auto step_below = [](double ms) {
    const double e = std::floor(LogOf(ms) + 1e-9), m = std::pow(10.0, LogOf(ms) - e);
    return e + std::log10(m >= 5 ? 5 : m >= 2 ? 2 : 1);
  };
  const auto step_above = [](double ms) {
    const double e = std::floor(LogOf(ms) - 1e-9), m = std::pow(10.0, LogOf(ms) - e);
    return e + std::log10(m <= 1 + 1e-9 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10);
  };
  const double y_lo = std::min(step_below(y.lo), LogOf(y.hi));
  const double y_hi = std::max(step_above(y.hi), y_lo + std::log10(2.0));
  Plot plot(Axis{0, static_cast<double>(decades), 1}, Axis{y_lo, y_hi, y_hi - y_lo});
  plot.SetYTicks(LogTicks(y_lo, y_hi));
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
      points.push_back(Point{std::log10(n / (n - static_cast<double>(d.ranks[i]) + 1.0)),
                             LogOf(d.values[i])});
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
                     "frame time, ms (logarithmic)", legend);
}

}  // namespace vek::vekhost::report
