/*
 * Draws the frame-time histogram of one or more runs over shared bins. Each run is first reduced
 * to a distribution of ranks and values; FitHistogramBins derives one set of bins from these, and
 * HistogramChart then counts each run into it and draws the shares as bars side by side. Frames
 * outside the bins are gathered in an outer bar at either end, so a few extreme frames do not
 * flatten the rest.
 */
#include <algorithm>
#include <cmath>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/histogram_bins.h"
#include "tools/vekhost/report/plot.h"

namespace vek::vekhost::report {
namespace {

// A run's frame times as the histogram counts them: every frame (weight 1), or a decimated
// series' distribution, each value standing for the frames since the rank before it.
struct Weighted {
  Distribution distribution;
  std::vector<double> values;  // every frame's, when the series has them
  // The divisor of the run's percentages; 0 keeps the run out of the chart.
  std::size_t count = 0;
};

}  // namespace

// Finds the first stored rank at or after the wanted one, because a value stands for the frames up
// to its rank. With ranks 1, 50 and 100, rank 60 gives the value stored at 100. Ranks must ascend
// and have a value each; a rank past the last one takes the last value, and an empty distribution
// gives NaN.
double DistributionValue(const Distribution& d, double p) {
  if (d.ranks.empty()) {
    return NAN;
  }
  const std::size_t rank = NearestRank(p, d.count);
  const auto at = std::lower_bound(d.ranks.begin(), d.ranks.end(), rank);
  return d.values[at == d.ranks.end() ? d.ranks.size() - 1
                                      : static_cast<std::size_t>(at - d.ranks.begin())];
}

HistogramBins FitHistogramBins(const std::vector<Distribution>& runs) {
  // Taken over the runs together, so that one set of bins suits them all: body bounds the bins,
  // core and median set their width.
  Extent body, core, median;
  for (const Distribution& d : runs) {
    if (d.ranks.empty()) {
      continue;
    }
    body.Add(DistributionValue(d, kHistogramBodyLow));
    body.Add(DistributionValue(d, kHistogramBodyHigh));
    core.Add(DistributionValue(d, kBandLow));
    core.Add(DistributionValue(d, kBandHigh));
    median.Add(DistributionValue(d, 50));
  }
  if (!body.any) {
    return HistogramBins(0, 0, 1, 1);
  }
  // The width follows the spread of the core, but never drops below a fraction of the smallest
  // median, so that nearly constant frame times do not get absurdly fine bins.
  const double width = NiceStep(std::max((core.hi - core.lo) / static_cast<double>(kHistogramBins),
                                         std::fabs(median.lo) * kHistogramLeastWidth));
  // At most kHistogramMaxBins from the body's start: a tail beyond them goes into the outer bar.
  const double last = (std::floor(body.lo / width) + static_cast<double>(kHistogramMaxBins) - 1) * width;
  // Capping the upper bound keeps the width: without it OfWidth would coarsen the bins until a
  // long tail fitted. If the limit were 100 bins, a body from 7.3 ms at a width of 0.5 would start
  // at index 14, and last would be (14 + 99) * 0.5 = 56.5, the start of the hundredth bin.
  return HistogramBins::OfWidth(body.lo, std::min(body.hi, last), width, kHistogramMaxBins);
}

std::string HistogramChart(std::string_view id, const std::vector<RunView>& runs) {
  std::vector<Weighted> data(runs.size());
  std::vector<Distribution> distributions;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    Weighted& w = data[k];
    // The bins are fitted to the distribution even when each frame's value is at hand, so
    // decimated and full runs are treated alike.
    w.distribution = FrameTimeDistribution(*runs[k].series);
    if (!runs[k].series->decimated()) {
      w.values = FrameTimes(*runs[k].series);
    }
    w.count = w.distribution.ranks.empty() ? 0 : w.distribution.count;
    distributions.push_back(w.distribution);
  }
  if (std::all_of(data.begin(), data.end(), [](const Weighted& w) { return w.count == 0; })) {
    return "";
  }
  const HistogramBins bin_of = FitHistogramBins(distributions);
  const std::size_t bins = bin_of.count();
  const double width = bin_of.width();
  const double start = bin_of.Start(0), end = bin_of.Start(bins);
  // Per run: the body's bins, then the frames below and above them.
  std::vector<std::vector<std::size_t>> counts(runs.size(), std::vector<std::size_t>(bins + 2));
  Extent slowest_above, fastest_below;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    Weighted& w = data[k];
    std::vector<std::size_t>& c = counts[k];
    const auto add = [&](double v, std::size_t weight) {
      // Index rather than Of, which would clamp the outliers into the first and last bins and hide
      // them there.
      const double b = bin_of.Index(v);
      if (std::isnan(b)) {
        return;  // no frame time reaches here without a value; none is cast as one
      }
      if (b < 0) {
        c[bins] += weight;
        fastest_below.Add(v);
      } else if (b >= static_cast<double>(bins)) {
        c[bins + 1] += weight;
        slowest_above.Add(v);
      } else {
        c[static_cast<std::size_t>(b)] += weight;
      }
    };
    if (!w.values.empty()) {
      for (const double v : w.values) {
        add(v, 1);
      }
    } else {
      std::size_t before = 0;
      for (std::size_t i = 0; i < w.distribution.ranks.size(); ++i) {
        // The weight is the distance from the previous rank: ranks 1, 50 and 100 weigh 1, 49 and
        // 50, which adds up to the last rank.
        add(w.distribution.values[i], w.distribution.ranks[i] - before);
        before = w.distribution.ranks[i];
      }
    }
  }
  const bool below = fastest_below.any, above = slowest_above.any;
  // The outer bars count here too, since they can be the highest.
  double top = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    for (const std::size_t c : counts[k]) {
      if (data[k].count > 0) {
        top = std::max(top, 100.0 * static_cast<double>(c) / static_cast<double>(data[k].count));
      }
    }
  }
  // The axis grows by one bin width on a side that has an outer bar, which is where that bar is
  // drawn.
  Plot plot(MakeAxis(below ? start - width : start, above ? end + width : end, false),
            MakeAxis(0, top, true));
  std::vector<LegendEntry> legend;
  // Each run has a fixed slot in a bin. With two runs and a width of 0.5, the second run's bar in
  // the bin from 16 ms spans 16.25 to 16.5.
  const double share = width / static_cast<double>(runs.size());
  const int decimals = TickDecimals(width) + 1;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Weighted& w = data[k];
    if (w.count == 0) {
      continue;
    }
    const std::string who = runs.size() > 1 ? runs[k].run + ": " : "";
    for (std::size_t b = 0; b < bins + 2; ++b) {
      const std::size_t n = counts[k][b];
      if (n == 0) {
        continue;
      }
      // Slot bins sits just before the first bin and slot bins + 1 just after the last.
      const double lo = b < bins ? bin_of.Start(b) : b == bins ? start - width : end;
      // A share of the run's own frames, so that runs of different lengths can be compared.
      const double pct = 100.0 * static_cast<double>(n) / static_cast<double>(w.count);
      const std::string range =
          b < bins ? Format("{:.{}f} to {:.{}f} ms", lo, decimals, lo + width, decimals)
          : b == bins
              ? Format("below {:.{}f} ms, from {:.3f} ms", start, decimals, fastest_below.lo)
              : Format("{:.{}f} ms or more, up to {:.3f} ms", end, decimals, slowest_above.hi);
      plot.Bar(lo + share * static_cast<double>(k), lo + share * static_cast<double>(k + 1), pct,
               b < bins ? runs[k].css_class : "tail " + runs[k].css_class, runs[k].run,
               Format("{}{}: {} frames ({:.2f}%)", who, range, n, pct));
    }
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frames" : runs[k].label});
  }
  if (below || above) {
    legend.push_back({"tail", Format("outer bars: frames {}{}{}", below ? "faster" : "",
                                     below && above ? " and " : "",
                                     above ? Format("slower (up to {:.1f} ms)", slowest_above.hi)
                                           : std::string())});
  }
  if (std::any_of(runs.begin(), runs.end(), [](const RunView& r) { return r.series->decimated(); })) {
    legend.push_back({"note", "decimated: counted from the summary's distribution of the frame "
                              "times, each bar within 0.2% of all frames"});
  }
  return plot.Render("histogram", id, Format("Frame-time histogram ({} ms bins)", width),
                     "frame time, ms", "share of frames, %", legend);
}

}  // namespace vek::vekhost::report
