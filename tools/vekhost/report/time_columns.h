// A measure of a series per column of a time chart: the minimum, maximum and median of the frames
// in each column (a min/max envelope, envelope.h) and the counts of frames, dropped frames and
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

}  // namespace vek::vekhost::report
