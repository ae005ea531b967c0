// The frame-time histogram's bins: a round width, and every value from the lowest to the highest
// in exactly one bin, the first holding the lowest and the last the highest. A value's bin is
// floor(v / width) counted from floor(lo / width), so that equal values share a bin and a larger
// value never falls in an earlier one, whatever the rounding of the division.
#pragma once

#include <cmath>
#include <cstddef>

namespace vek::vekhost::report {

class HistogramBins {
 public:
  // About `target` bins over [lo, hi], at most `max_bins` (at least 1); lo <= hi. Bounds that are
  // not finite give one bin.
  HistogramBins(double lo, double hi, std::size_t target, std::size_t max_bins);

  // Bins of `width` (a round one) over [lo, hi], the next round width up while they would be
  // more than `max_bins`.
  static HistogramBins OfWidth(double lo, double hi, double width, std::size_t max_bins);

  double width() const { return width_; }
  std::size_t count() const { return count_; }
  // The lower edge of bin `b`.
  double Start(std::size_t b) const;
  // The bin of `v`, clamped to the first and last.
  std::size_t Of(double v) const;
  // The bin of `v` on the line of all bins of the width, not clamped: below 0 before the first,
  // count() or more past the last; NaN for NaN.
  double Index(double v) const { return std::floor(v / width_) - first_; }

 private:
  HistogramBins() = default;
  void Fit(double lo, double hi, std::size_t max_bins);

  double width_ = 1.0;
  double first_ = 0.0;  // floor(lo / width): the first bin's index on the line of all bins
  std::size_t count_ = 1;
};

}  // namespace vek::vekhost::report
