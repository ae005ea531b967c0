#include <algorithm>
#include <cstdint>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/plot.h"

namespace vek::vekhost::report {
namespace {

std::vector<std::optional<Point>> TimePoints(const Series& s, SeriesMember member) {
  const auto& values = s.*member;
  std::vector<std::optional<Point>> points;
  points.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i < s.time_s.size() && s.time_s[i] && values[i]) {
      points.push_back(Point{*s.time_s[i], *values[i]});
    } else {
      points.push_back(std::nullopt);
    }
  }
  return points;
}

}  // namespace

std::string TimeChart(const TimeChartKind& chart, std::string_view id,
                      const std::vector<RunView>& runs) {
  Extent x, y;
  for (const RunView& r : runs) {
    for (const auto& p : TimePoints(*r.series, chart.member)) {
      if (p) {
        x.Add(p->x);
        y.Add(p->y);
      }
    }
  }
  if (!x.any) {
    return "";
  }
  Plot plot(MakeAxis(x.lo, x.hi, false), MakeAxis(y.lo, y.hi, true));
  std::vector<LegendEntry> legend;
  if (chart.zero_line) {
    plot.HorizontalLine(0, "reference");
    legend.push_back({"reference", "on target"});
  }
  for (const RunView& r : runs) {
    const Series& s = *r.series;
    const auto points = TimePoints(s, chart.member);
    if (chart.marks) {
      std::int64_t missed = 0;
      for (std::size_t i = 0; i < s.vblanks_without_frame.size() && i < s.time_s.size(); ++i) {
        if (s.vblanks_without_frame[i] > 0 && s.time_s[i]) {
          missed += s.vblanks_without_frame[i];
          plot.VerticalMark(*s.time_s[i], "vblank-miss",
                            Format("{} guest vblank(s) without a new frame before the frame at "
                                   "{:.3f} s",
                                   s.vblanks_without_frame[i], *s.time_s[i]));
        }
      }
      std::vector<Point> dropped;
      for (std::size_t i = 0; i < s.dropped.size() && i < points.size(); ++i) {
        if (s.dropped[i] && points[i]) {
          dropped.push_back(*points[i]);
        }
      }
      plot.Dots("dropped", dropped);
      if (!s.vblanks_without_frame.empty()) {
        legend.push_back(
            {"vblank-miss", Format("guest vblank without a new frame ({} in all)", missed)});
      }
      if (!s.dropped.empty()) {
        legend.push_back({"dropped", Format("dropped frame ({})", dropped.size())});
      }
    }
    plot.Curve(r.css_class, chart.name, r.run, points);
    if (std::any_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); })) {
      legend.push_back({r.css_class, r.label.empty() ? std::string(chart.curve) : r.label});
    }
  }
  return plot.Render(chart.name, id, chart.title, "time, s", chart.y_label, legend);
}

}  // namespace vek::vekhost::report
