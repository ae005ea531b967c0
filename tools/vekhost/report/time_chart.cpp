/*
 * Turns the series of one or more runs into a single chart over time, or an empty string when no
 * run has a usable time or a column to draw. A first pass reduces each series to columns and
 * gathers the extents of both axes, since the Plot is constructed from finished axes. A second
 * pass adds count marks, bands and median lines run by run, and a third adds the spikes. Both
 * later passes read the columns kept by the first, and the legend grows in the same order as the
 * drawing.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/plot.h"
#include "tools/vekhost/report/time_columns.h"

namespace vek::vekhost::report {
namespace {

// A column can have frames and still no value of the measure (min is NaN). It is not drawn, but
// unlike a column without frames it breaks the median line.
bool Drawn(const TimeColumn& c) { return c.frames > 0 && !std::isnan(c.min); }

// The band of a drawn column: its percentiles, or where a summary lacks them its lowest and
// highest frame.
double BandLow(const TimeColumn& c) { return std::isnan(c.low) ? c.min : c.low; }
double BandHigh(const TimeColumn& c) { return std::isnan(c.high) ? c.max : c.high; }

// Time ticks of a long chart on the clock: steps of whole minutes or hours, labelled "m:ss" or
// "h:mm", about eight across; empty for a chart under ten minutes (its seconds read well).
std::vector<Tick> ClockTicks(const Axis& a, std::string& label) {
  const double span = a.hi - a.lo;
  // Written as a negation so that a NaN span leaves here too. The label is still untouched at this
  // point, so the caller's own text stays.
  if (!(span >= 600) || !std::isfinite(span)) {
    return {};
  }
  constexpr double kSteps[] = {60,   120,  300,   600,   900,   1800,  3600,
                               7200, 10800, 21600, 43200, 86400, 172800, 604800};
  // The first step that gives at most ten intervals wins; a week is the fallback. A span of 1500 s
  // gives 25 intervals at 60, 12.5 at 120 and 5 at 300, so the ticks lie five minutes apart.
  double step = kSteps[std::size(kSteps) - 1];
  for (const double s : kSteps) {
    if (span / s <= 10) {
      step = s;
      break;
    }
  }
  if (span / step > static_cast<double>(kMaxTicks)) {
    return {};  // beyond weeks: the seconds' own ticks
  }
  // The end of the axis picks one form for all labels. "h:mm" loses nothing by leaving out
  // seconds, as the steps are whole minutes.
  const bool hours = a.hi >= 3600;
  label = hours ? "time, h:mm" : "time, m:ss";
  std::vector<Tick> ticks;
  // Starts at the first multiple of the step inside the axis: from 130 with a step of 300, at 300.
  // The bound on the count ends the loop even where t is so large that adding the step no longer
  // changes it.
  for (double t = std::ceil(a.lo / step) * step; t <= a.hi && ticks.size() <= kMaxTicks * 10;
       t += step) {
    // The sign is split off because dividing a negative number would put a minus into both parts;
    // -120 becomes "-2:00".
    const auto whole = static_cast<long long>(std::llround(std::fabs(t)));
    const std::string sign = t < 0 ? "-" : "";
    ticks.push_back({t, hours ? Format("{}{}:{:02}", sign, whole / 3600, whole / 60 % 60)
                              : Format("{}{}:{:02}", sign, whole / 60, whole % 60)});
  }
  return ticks;
}

}  // namespace

bool IsSpike(const TimeColumn& c) {
  if (!Drawn(c) || std::isnan(c.median) || !(c.max > BandHigh(c))) {
    return false;
  }
  // A median of 10 ms needs a slowest frame of 15 ms or more. At a median of 0.5 ms half of it is
  // only 0.25, so the least distance of 1 ms decides and the limit is 1.5 ms.
  return c.max - c.median >= std::max(std::fabs(c.median) * (kSpikeFactor - 1), kSpikeLeastMs);
}

// A band from 8 to 17 ms has a height of 9, so its top of 17 is the largest term: one run may
// reach 17 + 2 * 17 = 51 ms, several runs 34. The absolute value keeps the term positive for a
// band below zero.
double TimeChartTop(double band_lo, double band_hi, std::size_t runs) {
  const double above = runs > 1 ? 1 : 2;
  return band_hi + above * std::max({band_hi - band_lo, std::fabs(band_hi), kSpikeLeastMs});
}

std::string TimeChart(const TimeChartKind& chart, std::string_view id,
                      const std::vector<RunView>& runs) {
  Extent x;
  for (const RunView& r : runs) {
    double t0 = 0, t1 = 0;
    if (TimeExtent(*r.series, t0, t1)) {
      x.Add(t0);
      x.Add(t1);
    }
  }
  if (!x.any) {
    return "";
  }
  const Axis x_axis = MakeAxis(x.lo, x.hi, false);
  // One entry per run in the order of `runs`: the later loops pair columns[k] with runs[k].
  std::vector<std::vector<TimeColumn>> columns;
  // The axis holds every band and median, and spikes up to TimeChartTop; spikes beyond it are
  // drawn at its top.
  Extent y, spikes;
  for (const RunView& r : runs) {
    columns.push_back(
        TimeColumns(*r.series, chart.measure, x_axis.lo, x_axis.hi, kTimeColumns));
    for (const TimeColumn& c : columns.back()) {
      if (Drawn(c)) {
        y.Add(BandLow(c));
        y.Add(BandHigh(c));
        if (!std::isnan(c.median)) {
          y.Add(c.median);
        }
        if (IsSpike(c)) {
          spikes.Add(c.max);
        }
      }
    }
  }
  if (!y.any) {
    return "";
  }
  // A spike of one run can lie below another run's band. With a spike at 20 ms and a band up to
  // 30, the minimum gives 20, and the maximum with y.hi below brings the axis back to 30.
  const double top = spikes.any ? std::min(spikes.hi, TimeChartTop(y.lo, y.hi, runs.size())) : y.hi;
  Plot plot(x_axis, MakeAxis(y.lo, std::max(top, y.hi), true));
  plot.SetAttributes(Format(R"( data-t0="{}" data-t1="{}" data-columns="{}")", x_axis.lo,
                            x_axis.hi, kTimeColumns));
  std::vector<LegendEntry> legend;
  if (chart.zero_line) {
    plot.HorizontalLine(0, "reference");
    legend.push_back({"reference", "on target"});
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const RunView& r = runs[k];
    const std::vector<TimeColumn>& cols = columns[k];
    if (chart.marks) {
      // Each Rug call takes the run's largest count, so the whole run is scanned before its first
      // mark is drawn.
      std::uint64_t most_dropped = 0, most_missed = 0, dropped = 0, missed = 0;
      for (const TimeColumn& c : cols) {
        most_dropped = std::max<std::uint64_t>(most_dropped, c.dropped);
        most_missed = std::max(most_missed, c.vblanks_without_frame);
        dropped += c.dropped;
        missed += c.vblanks_without_frame;
      }
      for (const TimeColumn& c : cols) {
        if (c.dropped > 0) {
          plot.Rug(c.t_begin_s, c.t_end_s, c.dropped, most_dropped, 0, "dropped",
                   Format("{} dropped frame(s) from {:.3f} to {:.3f} s", c.dropped, c.t_begin_s,
                          c.t_end_s));
        }
        if (c.vblanks_without_frame > 0) {
          plot.Rug(c.t_begin_s, c.t_end_s, c.vblanks_without_frame, most_missed, 1, "vblank-miss",
                   Format("{} guest vblank(s) without a new frame from {:.3f} to {:.3f} s",
                          c.vblanks_without_frame, c.t_begin_s, c.t_end_s));
        }
      }
      if (r.series->run()) {
        legend.push_back(
            {"vblank-miss", Format("guest vblanks without a new frame ({} in all)", missed)});
      }
      legend.push_back({"dropped", Format("dropped frames ({} in all)", dropped)});
    }
    // The band where most of the column's frames are; the median line goes on across columns
    // without frames and breaks where frames have no value; spikes over both.
    std::vector<Point> lows, highs;
    std::vector<std::optional<Point>> medians;
    const auto flush = [&] {
      plot.BandPiece(lows, highs);
      lows.clear();
      highs.clear();
    };
    for (const TimeColumn& c : cols) {
      if (!Drawn(c)) {
        // Ends the band here so that it does not stretch across the gap. After several undrawn
        // columns in a row, BandPiece receives empty lists.
        flush();
        if (c.frames > 0) {
          medians.push_back(std::nullopt);
        }
        continue;
      }
      const double t = (c.t_begin_s + c.t_end_s) / 2;
      lows.push_back({t, BandLow(c)});
      highs.push_back({t, BandHigh(c)});
      medians.push_back(Point{t, c.median});
    }
    flush();
    plot.EndBand(r.css_class, chart.name, r.run);
    // A run without a drawn column gets no curve, and so no legend entry for one.
    if (std::any_of(medians.begin(), medians.end(), [](const auto& p) { return p.has_value(); })) {
      plot.Curve(r.css_class, chart.name, r.run, medians);
      const bool cpu_starts = r.cpu_starts && chart.measure == Measure::kFrameTime;
      legend.push_back({r.css_class, !r.label.empty() ? r.label
                                     : cpu_starts     ? "frame time (between the application's CPU "
                                                        "frame starts)"
                                                      : std::string(chart.curve)});
    }
  }
  // Spikes last, over every run's band and line.
  bool any_beyond = false;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    std::vector<Spike> marks;
    const TimeColumn* slowest = nullptr;
    for (const TimeColumn& c : columns[k]) {
      if (IsSpike(c)) {
        marks.push_back({(c.t_begin_s + c.t_end_s) / 2, c.max});
        // The strict comparison keeps the earliest of equally slow columns.
        if (slowest == nullptr || c.max > slowest->max) {
          slowest = &c;
        }
      }
    }
    if (slowest == nullptr) {
      continue;
    }
    // "A: " for a comparison's run (its label starts with its letter).
    const std::string& label = runs[k].label;
    // "A: base" is cut at its colon to "A" and becomes "A: "; a label without a colon is used
    // whole, since npos is limited to its length.
    const std::string who =
        runs.size() > 1 ? label.substr(0, std::min(label.find(':'), label.size())) + ": " : "";
    // Testing the slowest is enough: if it fits the axis, the run's other spikes do too.
    const bool beyond = slowest->max > plot.YTop();
    const std::string what =
        Format("{}{} spike(s): columns whose slowest frame is {}x their median or more; the "
               "slowest {:.3f} ms at {:.3f} s",
               who, marks.size(), kSpikeFactor, slowest->max, slowest->t_begin_s);
    // A report's one run draws its spikes dark over its own colour; a comparison in each run's,
    // what a spike is said once after them.
    const std::string css = (runs.size() == 1 ? "alone " : "") + runs[k].css_class;
    plot.Spikes(css, chart.name, runs[k].run, marks, what);
    any_beyond = any_beyond || beyond;
    legend.push_back(
        {"spike " + css,
         runs.size() == 1
             ? Format("spikes: a column's slowest frame, {}x its median or more ({} columns, the "
                      "slowest {:.1f} ms{})",
                      kSpikeFactor, marks.size(), slowest->max,
                      beyond ? "; \u25b2 at the top: beyond the axis" : "")
             : Format("{}spikes ({} columns, the slowest {:.1f} ms)", who, marks.size(),
                      slowest->max)});
  }
  // Looks for the "spike " classes added above, so the note is left out when no run has a spike.
  if (runs.size() > 1 && std::any_of(legend.begin(), legend.end(), [](const LegendEntry& e) {
        return e.css_class.starts_with("spike");
      })) {
    legend.push_back({"note", Format("spikes: a column's slowest frame, {}x its median or more{}",
                                     kSpikeFactor,
                                     any_beyond ? "; \u25b2 at the top: beyond the axis" : "")});
  }
  // Stays "time, s" unless ClockTicks returns clock ticks and replaces it.
  std::string x_label = "time, s";
  plot.SetXTicks(ClockTicks(x_axis, x_label));
  return plot.Render(chart.name, id, chart.title, x_label, chart.y_label, legend);
}

}  // namespace vek::vekhost::report
