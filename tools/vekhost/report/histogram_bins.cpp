#include "tools/vekhost/report/histogram_bins.h"

#include <algorithm>
#include <cmath>

#include "tools/vekhost/report/axis.h"

namespace vek::vekhost::report {

HistogramBins::HistogramBins(double lo, double hi, std::size_t target, std::size_t max_bins) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) {
    return;
  }
  const double span = hi > lo ? hi - lo : std::max(std::fabs(hi) * 0.1, 0.1);
  width_ = NiceStep(span / static_cast<double>(target));
  Fit(lo, hi, max_bins);
}

HistogramBins HistogramBins::OfWidth(double lo, double hi, double width, std::size_t max_bins) {
  HistogramBins bins;
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) {
    return bins;
  }
  bins.width_ = NiceStep(width);
  bins.Fit(lo, hi, max_bins);
  return bins;
}

void HistogramBins::Fit(double lo, double hi, std::size_t max_bins) {
  // A width too fine for the values' magnitude would make every bin index the same double.
  width_ = std::max(width_, NiceStep(std::max(std::fabs(lo), std::fabs(hi)) * 1e-12));
  for (;;) {
    first_ = std::floor(lo / width_);
    const double last = std::floor(hi / width_);
    const double bins = last - first_ + 1;
    if (bins <= static_cast<double>(max_bins)) {
      count_ = static_cast<std::size_t>(std::max(bins, 1.0));
      return;
    }
    width_ = NiceStep(width_ * 1.5);  // the next round width: 1, 2, 5, 10, ...
  }
}

double HistogramBins::Start(std::size_t b) const {
  return (first_ + static_cast<double>(b)) * width_;
}

std::size_t HistogramBins::Of(double v) const {
  const double b = Index(v);
  const double last = static_cast<double>(count_ - 1);
  // Compared as doubles before the cast: NaN and out-of-range values are clamped, not cast.
  if (!(b > 0)) {
    return 0;
  }
  return b >= last ? count_ - 1 : static_cast<std::size_t>(b);
}

}  // namespace vek::vekhost::report
