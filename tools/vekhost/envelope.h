// A long series of values over time, drawn per column of a chart: the minimum, maximum and median
// of the values that fall in each of a fixed number of equal time columns (a min/max envelope), so
// that every spike stays visible while what is drawn does not grow with the capture. Marked values
// (dropped frames, vblanks without a new frame) become a count per column.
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
  std::uint32_t frames = 0;                   // values that fell in it
  std::uint32_t marks = 0;  // of those, marked (dropped frames, vblanks without a frame)
};

struct Envelope {
  double t0_s = 0, t1_s = 0, bucket_s = 0;
  std::vector<EnvelopeColumn> columns;
};

// [any thread] `times_s` ascending, one per value; `marks` empty or one per value (non-zero:
// marked). Buckets [t0, t1] into `columns` equal columns (the last includes t1); values outside
// [t0, t1] are left out; NaN values count in `frames` but not in min/max/median. The median is the
// nearest-rank one (the lower middle of an even count), a value of the column. No columns when
// `columns` is 0 or t1 < t0; with t1 == t0 every column is that instant and the first one takes
// the values there.
Envelope MakeEnvelope(std::span<const double> times_s, std::span<const float> values,
                      std::span<const std::uint8_t> marks, double t0_s, double t1_s,
                      std::size_t columns);

}  // namespace vek::vekhost
