/*
 * Brings both forms of a series to the same TimeColumn list, so that a chart need not know which
 * one it draws. A decimated series already has columns, which are filtered and copied; full frames
 * are grouped by MakeEnvelope, and their vblank counts are added in a second step.
 */
#include "tools/vekhost/report/time_columns.h"

#include <algorithm>

#include "tools/vekhost/stats/envelope.h"

namespace vek::vekhost::report {

bool TimeExtent(const Series& s, double& t0, double& t1) {
  if (s.empty()) {
    return false;
  }
  if (s.decimated()) {
    const DecimatedSeries& d = s.decimated_series();
    t0 = d.time_s.front();
    // Times of a decimated series are column starts, so the last column's width is added to reach
    // its end.
    t1 = d.time_s.back() + std::max(d.bucket_s, 0.0);
  } else {
    t0 = s.frames().time_s.front();
    t1 = s.frames().time_s.back();
  }
  return std::isfinite(t0) && std::isfinite(t1);
}

std::vector<TimeColumn> TimeColumns(const Series& s, Measure m, double t0, double t1,
                                    std::size_t columns) {
  std::vector<TimeColumn> out;
  if (s.decimated()) {
    const DecimatedSeries& d = s.decimated_series();
    const DecimatedMeasure& v = d.Of(m);
    // A summary's list may be missing or shorter than its times. Missing percentiles become NaN,
    // which the chart's band replaces with the minimum and maximum.
    const auto at = [](const auto& list, std::size_t i, auto fallback) {
      return i < list.size() ? list[i] : fallback;
    };
    for (std::size_t i = 0; i < d.time_s.size(); ++i) {
      const double begin = d.time_s[i];
      // The negated test also drops a NaN time.
      if (!(begin >= t0 && begin <= t1)) {
        continue;
      }
      TimeColumn c;
      c.t_begin_s = begin;
      c.t_end_s = std::min(begin + std::max(d.bucket_s, 0.0), t1);
      c.min = at(v.min, i, NAN);
      c.max = at(v.max, i, NAN);
      c.median = at(v.median, i, NAN);
      c.low = at(v.low, i, NAN);
      c.high = at(v.high, i, NAN);
      c.frames = at(d.frames, i, 0u);
      c.dropped = at(d.dropped, i, 0u);
      c.vblanks_without_frame = at(d.vblanks_without_frame, i, 0u);
      out.push_back(c);
    }
    return out;
  }
  const FrameColumns& f = s.frames();
  const Envelope e = MakeEnvelope(f.time_s, s.Of(m), f.dropped, t0, t1, columns);
  out.reserve(e.columns.size());
  for (const EnvelopeColumn& ec : e.columns) {
    TimeColumn c;
    c.t_begin_s = ec.t_begin_s;
    c.t_end_s = ec.t_end_s;
    c.min = ec.min;
    c.max = ec.max;
    c.median = ec.median;
    c.low = ec.low;
    c.high = ec.high;
    c.frames = ec.frames;
    c.dropped = ec.marks;
    out.push_back(c);
  }
  // Vblanks are counted, not only marked: the same column arithmetic as the envelope's.
  if (!f.vblanks_without_frame.empty() && e.bucket_s > 0) {
    for (std::size_t i = 0; i < f.time_s.size() && i < f.vblanks_without_frame.size(); ++i) {
      const double t = f.time_s[i];
      if (f.vblanks_without_frame[i] == 0 || !(t >= t0 && t <= t1)) {
        continue;
      }
      // A frame exactly at t1 would land one past the end: with 5 columns of 2 s from 0 to 10, 10
      // / 2 gives 5, which is limited to the last index, 4. Indexing `out` this way relies on the
      // envelope returning an entry for every column, empty ones included.
      const double c = std::min((t - t0) / e.bucket_s, static_cast<double>(columns - 1));
      out[static_cast<std::size_t>(c)].vblanks_without_frame += f.vblanks_without_frame[i];
    }
  }
  return out;
}

}  // namespace vek::vekhost::report
