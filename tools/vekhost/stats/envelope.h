// A long series of values over time, drawn per column of a chart: the minimum, maximum, median and
// the 5th and 95th percentiles of the values that fall in each of a fixed number of equal time
// columns (an envelope), so that where most values lie and every spike stay visible while what is
// drawn does not grow with the capture. Marked values (dropped frames, vblanks without a new
// frame) become a count per column.
//
// The report draws its time charts from envelopes; the JSON summary decimates a series that is
// longer than --series-limit into one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vek::vekhost {

struct EnvelopeColumn {
  double t_begin_s = 0, t_end_s = 0;          // the column's time range
  double min = NAN, max = NAN, median = NAN;  // of the values in it; NaN where it has none
  double low = NAN, high = NAN;  // the band: kBandLow and kBandHigh percentiles of the values but
                                 // the lowest and highest (of all with fewer than three values)
  std::uint32_t frames = 0;      // values that fell in it
  std::uint32_t marks = 0;       // of those, marked (dropped frames, vblanks without a frame)
};

// The percentiles of a column's band: nine values in ten lie within it.
inline constexpr double kBandLow = 5;
inline constexpr double kBandHigh = 95;

// The nearest-rank `p` percentile's rank among `n` values, 1-based: ceil(p / 100 * n), at least 1.
std::size_t NearestRank(double p, std::size_t n);

struct Envelope {
  double t0_s = 0, t1_s = 0, bucket_s = 0;
  std::vector<EnvelopeColumn> columns;
};

// [any thread] `times_s` ascending, one per value; `marks` empty or one per value (non-zero:
// marked). Buckets [t0, t1] into `columns` equal columns (the last includes t1); values outside
// [t0, t1] are left out; NaN values count in `frames` but not in min/max/median. The median is the
// nearest-rank one (the lower middle of an even count), a value of the column, and so are the
// band's percentiles, taken over the column's values but its lowest and its highest so that a
// column of a few frames with one spike keeps it above its band. No columns when
// `columns` is 0 or t1 < t0; with t1 == t0 every column is that instant and the first one takes
// the values there.
Envelope MakeEnvelope(std::span<const double> times_s, std::span<const float> values,
                      std::span<const std::uint8_t> marks, double t0_s, double t1_s,
                      std::size_t columns);

// A distribution of many values in bounded space, for a long series' histogram and percentile
// curve: the nearest-rank values (ascending) at a set of ranks (1-based, ascending, the first and
// the last among them). The ranks are kDistributionPoints evenly spread ones, ceil(j * n / m) for
// j = 1..m, each standing for the values since the previous rank, and as many spread evenly on
// the percentile curve's logarithmic axis (DistributionRanks), so that its tail is drawn to the
// slowest value.
struct Distribution {
  std::size_t count = 0;  // the values (NaN left out)
  std::vector<std::size_t> ranks;
  std::vector<double> values;
};

inline constexpr std::size_t kDistributionPoints = 1000;

// The ranks of a distribution of `n` values: every rank for n up to kDistributionPoints; else the
// even ranks and the ranks r(k) = n + 1 - ceil(n ^ (1 - k / m)) for k = 0..m (the values at least
// as slow as the rank's share 10^(-x) of all at x = k / m of log10(n)), merged without repeats.
std::vector<std::size_t> DistributionRanks(std::size_t n);

// [any thread] The distribution of `values`' usable (not NaN) values.
Distribution MakeDistribution(std::span<const float> values);

}  // namespace vek::vekhost
