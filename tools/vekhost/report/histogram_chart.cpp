/*
 * Draws the frame times of one or more runs as bars side by side. The range over all runs fixes
 * one set of bins, and each run is counted into it. Counts become percentages of that run's own
 * frames, so that runs of different lengths compare by shape. The axis needs the tallest bar
 * before the plot exists, which is why counting and drawing are separate passes.
 */
#include <algorithm>
#include <cmath>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/histogram_bins.h"
#include "tools/vekhost/report/plot.h"

namespace vek::vekhost::report {

std::string HistogramChart(std::string_view id, const std::vector<RunView>& runs) {
  Extent x;
  std::vector<std::vector<double>> values;
  for (const RunView& r : runs) {
    values.push_back(FrameTimes(*r.series));
    for (const double v : values.back()) {
      x.Add(v);
    }
  }
  if (!x.any) {
    return "";
  }
  constexpr std::size_t kBins = 40;
  constexpr std::size_t kMaxBins = 200;
  // The target is only approximate: 10 to 50 ms gives width 1 and 41 bins, the last one holding
  // 50.
  const HistogramBins bin_of(x.lo, x.hi, kBins, kMaxBins);
  const std::size_t bins = bin_of.count();
  const double width = bin_of.width();
  const double start = bin_of.Start(0);
  std::vector<std::vector<std::size_t>> counts(runs.size(), std::vector<std::size_t>(bins));
  double top = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // Also keeps the percentage below from dividing by zero.
    if (values[k].empty()) {
      continue;
    }
    for (const double v : values[k]) {
      ++counts[k][bin_of.Of(v)];
    }
    for (const std::size_t c : counts[k]) {
      top = std::max(top, 100.0 * static_cast<double>(c) / static_cast<double>(values[k].size()));
    }
  }
  Plot plot(MakeAxis(start, start + static_cast<double>(bins) * width, false),
            MakeAxis(0, top, true));
  std::vector<LegendEntry> legend;
  // Each run has a fixed slot in the bin: at width 2 with two runs, the bin at 10 has the first
  // run's bar from 10 to 11 and the second's from 11 to 12. A run without values leaves its slot
  // empty.
  const double share = width / static_cast<double>(runs.size());
  const int decimals = TickDecimals(width) + 1;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (values[k].empty()) {
      continue;
    }
    for (std::size_t b = 0; b < bins; ++b) {
      if (counts[k][b] == 0) {
        continue;
      }
      const double lo = bin_of.Start(b);
      const double pct =
          100.0 * static_cast<double>(counts[k][b]) / static_cast<double>(values[k].size());
      plot.Bar(lo + share * static_cast<double>(k), lo + share * static_cast<double>(k + 1), pct,
               runs[k].css_class, runs[k].run,
               Format("{}{:.{}f} to {:.{}f} ms: {} frames ({:.2f}%)",
                      runs.size() > 1 ? runs[k].run + ": " : "", lo, decimals, lo + width, decimals,
                      counts[k][b], pct));
    }
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frames" : runs[k].label});
  }
  return plot.Render("histogram", id, Format("Frame-time histogram ({} ms bins)", width),
                     "frame time, ms", "share of frames, %", legend);
}

}  // namespace vek::vekhost::report
