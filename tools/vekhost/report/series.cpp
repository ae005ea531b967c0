/*
 * Turns a summary group's JSON into the columns the charts draw and hands them out by measure.
 * FromGroup fills one of two forms: the decimated columns, or per-frame columns sorted by time;
 * frames() stays empty for a decimated group. The small readers before it put NaN, zero or an
 * empty list where a value is absent or of another kind, and hold numbers within the report's
 * bound. The last two functions serve the frame times, as a plain list or as a distribution.
 */
#include "tools/vekhost/report/series.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vek::vekhost::report {
namespace {

// A number of 1e300 comes back as 1e15. The fallback is not clamped, so NaN can pass through as
// the mark of a missing value.
double NumberOr(const json& v, double fallback) {
  return v.is_number() ? ClampToLargest(v.get<double>()) : fallback;
}

// An entry that is not a number keeps its place as NaN: [1, null, 3] gives three entries. Skipping
// it would shift later entries against the other columns, which are matched by index.
std::vector<double> Doubles(const json* array) {
  std::vector<double> out;
  if (array != nullptr && array->is_array()) {
    out.reserve(array->size());
    for (const json& v : *array) {
      out.push_back(NumberOr(v, NAN));
    }
  }
  return out;
}

// A count as the summary has it, within [0, 2^32 - 1]: get<> of a number beyond its type's range
// would be undefined.
std::vector<std::uint32_t> Counts(const json* array) {
  std::vector<std::uint32_t> out;
  if (array != nullptr && array->is_array()) {
    out.reserve(array->size());
    for (const json& v : *array) {
      // Takes both forms of "dropped", true or false per frame and a count per column: true gives
      // 1, 2.7 gives 2, and null or -3 gives 0.
      const double n = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : NumberOr(v, 0.0);
      out.push_back(static_cast<std::uint32_t>(std::clamp(n, 0.0, 4294967295.0)));
    }
  }
  return out;
}

DecimatedMeasure MeasureOf(const json* object) {
  DecimatedMeasure m;
  if (object != nullptr && object->is_object()) {
    m.min = Doubles(Member(*object, "min"));
    m.max = Doubles(Member(*object, "max"));
    m.median = Doubles(Member(*object, "median"));
    const json* low = Member(*object, "p5");
    const json* high = Member(*object, "p95");
    // Each side falls back by itself, and only when its key is missing. A "p5" that is there but
    // is no list gives an empty `low`, not the minimum.
    m.low = low != nullptr ? Doubles(low) : m.min;
    m.high = high != nullptr ? Doubles(high) : m.max;
  }
  return m;
}

// Ranks that ascend within [1, count], each with its value; others left out.
Distribution DistributionOf(const json* object) {
  Distribution d;
  if (object == nullptr || !object->is_object()) {
    return d;
  }
  const json* count = Member(*object, "count");
  const json* ranks = Member(*object, "rank");
  const json* values = Member(*object, "ms");
  // All three members are needed; without one of them the distribution stays empty, its count 0.
  if (count == nullptr || !count->is_number() || ranks == nullptr || !ranks->is_array() ||
      values == nullptr || !values->is_array()) {
    return d;
  }
  d.count = static_cast<std::size_t>(std::clamp(NumberOr(*count, 0.0), 0.0, kLargestNumber));
  for (std::size_t i = 0; i < ranks->size() && i < values->size(); ++i) {
    const double r = NumberOr((*ranks)[i], 0.0);
    const double v = NumberOr((*values)[i], NAN);
    // A rank is compared with the last one kept, not the last one read. With count 8, ranks 1, 5,
    // 5, 9 keep 1 and 5: the second 5 does not ascend and 9 is past the count. A rank whose value
    // is NaN is left out too.
    if (!(r >= 1 && r <= static_cast<double>(d.count)) || std::isnan(v) ||
        (!d.ranks.empty() && static_cast<std::size_t>(r) <= d.ranks.back())) {
      continue;
    }
    d.ranks.push_back(static_cast<std::size_t>(r));
    d.values.push_back(v);
  }
  return d;
}

float AsFloat(double v) {
  return std::isnan(v) ? NAN : static_cast<float>(v);  // within the bound: a finite float
}

}  // namespace

const DecimatedMeasure& DecimatedSeries::Of(Measure m) const {
  switch (m) {
    case Measure::kDisplayInterval:
      return display_interval_ms;
    case Measure::kLateness:
      return lateness_ms;
    case Measure::kFrameTime:
      break;
  }
  return frame_time_ms;
}

// Reads through frames(), so a decimated series from FromGroup gives an empty list here; its
// measures come from decimated_series().Of.
const std::vector<float>& Series::Of(Measure m) const {
  switch (m) {
    case Measure::kDisplayInterval:
      return frames().display_interval_ms;
    case Measure::kLateness:
      return frames().lateness_ms;
    case Measure::kFrameTime:
      break;
  }
  return frames().frame_time_ms;
}

// The time column alone sets the size: a series with frame times but no times counts as empty.
std::size_t Series::size() const {
  return decimated_ ? decimation_.time_s.size() : frames().time_s.size();
}

Series Series::FromGroup(const json& group) {
  Series s;
  const json* series = Member(group, "series");
  if (series == nullptr || !series->is_object()) {
    return s;
  }
  // The key's presence decides, whatever its value. It must be set before the per-frame loop
  // below, which fills lateness and vblanks only for a run.
  s.run_ = Member(*series, "lateness_ms") != nullptr;
  const json* decimated = Member(group, "series_decimated");
  // Only a boolean true selects the decimated form; another value, such as 1, is read as a
  // per-frame series.
  if (decimated != nullptr && decimated->is_boolean() && decimated->get<bool>()) {
    s.decimated_ = true;
    DecimatedSeries& d = s.decimation_;
    d.bucket_s = NumberAt(group, "series_bucket_s").value_or(0.0);
    d.time_s = Doubles(Member(*series, "time_s"));
    d.frames = Counts(Member(*series, "frames"));
    d.dropped = Counts(Member(*series, "dropped"));
    d.vblanks_without_frame = Counts(Member(*series, "vblanks_without_frame"));
    d.frame_time_ms = MeasureOf(Member(*series, "frame_time_ms"));
    d.display_interval_ms = MeasureOf(Member(*series, "display_interval_ms"));
    d.lateness_ms = MeasureOf(Member(*series, "lateness_ms"));
    d.frame_times = DistributionOf(Member(group, "frame_time_distribution"));
    return s;
  }
  const std::vector<double> time = Doubles(Member(*series, "time_s"));
  const std::vector<double> frame_time = Doubles(Member(*series, "frame_time_ms"));
  const std::vector<double> display = Doubles(Member(*series, "display_interval_ms"));
  const std::vector<double> lateness = Doubles(Member(*series, "lateness_ms"));
  const std::vector<std::uint32_t> dropped = Counts(Member(*series, "dropped"));
  const std::vector<std::uint32_t> vblanks = Counts(Member(*series, "vblanks_without_frame"));
  // Frames in time order (a summary's are already; one that is not is drawn as if it were),
  // frames without a time left out.
  std::vector<std::size_t> order;
  // NaN times have to go before the sort, whose comparison would not be a valid ordering with
  // them. Times 0.2, null, 0.1 give the order 2, 0.
  for (std::size_t i = 0; i < time.size(); ++i) {
    if (!std::isnan(time[i])) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return time[a] < time[b]; });
  // A column that is shorter than the times, or missing, reads as NaN past its end, so the columns
  // filled below keep one length.
  const auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? AsFloat(v[i]) : NAN;
  };
  FrameColumns& f = s.owned_;
  for (const std::size_t i : order) {
    f.time_s.push_back(time[i]);
    f.frame_time_ms.push_back(at(frame_time, i));
    f.display_interval_ms.push_back(at(display, i));
    f.dropped.push_back(i < dropped.size() && dropped[i] != 0 ? 1 : 0);
    if (s.run_) {
      f.lateness_ms.push_back(at(lateness, i));
      f.vblanks_without_frame.push_back(i < vblanks.size() ? vblanks[i] : 0);
    }
  }
  return s;
}

// Frames without a frame time are skipped, so an index into the result is not a frame's index.
std::vector<double> FrameTimes(const Series& s) {
  std::vector<double> out;
  out.reserve(s.frames().frame_time_ms.size());
  for (const float v : s.frames().frame_time_ms) {
    if (!std::isnan(v)) {
      out.push_back(WidenFloat(v));
    }
  }
  return out;
}

}  // namespace vek::vekhost::report

namespace vek::vekhost::report {

// The per-frame column goes in with its NaN entries, which FrameTimes would have left out.
Distribution FrameTimeDistribution(const Series& s) {
  if (s.decimated()) {
    return s.decimated_series().frame_times;
  }
  return MakeDistribution(s.frames().frame_time_ms);
}

}  // namespace vek::vekhost::report
