// A measure of a series per column of a time chart: the minimum, maximum, median and band
// percentiles of the frames in each column (an envelope, envelope.h) and the counts of frames, dropped frames and
// vblanks without a new frame in it. What a time chart draws does not grow with the capture.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/vekhost/report/series.h"

namespace vek::vekhost::report {

struct TimeColumn {
  double t_begin_s = 0, t_end_s = 0;
  double min = NAN, max = NAN, median = NAN;  // NaN: no frame of the column has the measure
  double low = NAN, high = NAN;               // the band: kBandLow to kBandHigh percentile
  std::uint32_t frames = 0;
  std::uint32_t dropped = 0;
  std::uint64_t vblanks_without_frame = 0;  // summed over its frames (decimated: frames after any)
};

// The first and last time of the series (a decimated one's last column's end); false when empty.
bool TimeExtent(const Series& s, double& t0, double& t1);

// Every frame's `m` over [t0, t1] in `columns` equal columns; a decimated series' own columns
// within [t0, t1] instead (the summary decided their width).
std::vector<TimeColumn> TimeColumns(const Series& s, Measure m, double t0, double t1,
                                    std::size_t columns);

// A column's slowest frame is a spike, drawn as a mark over its band, when it lies above the band
// and at least kSpikeFactor times the column's median (and kSpikeLeastMs beyond it: at a thousand
// frames a second and more, a frame a millisecond longer).
inline constexpr double kSpikeFactor = 1.5;
inline constexpr double kSpikeLeastMs = 1.0;
bool IsSpike(const TimeColumn& c);

// The top of a time chart's axis at most, over bands from `band_lo` to `band_hi`: three times the
// band's top (or twice its height, or 2 kSpikeLeastMs, above it, whichever is more); of a chart
// of several `runs`, twice (once those above it), so that runs 10% apart lie pixels apart. Spikes
// up to it are drawn at their value, beyond it at its top.
double TimeChartTop(double band_lo, double band_hi, std::size_t runs);

}  // namespace vek::vekhost::report
