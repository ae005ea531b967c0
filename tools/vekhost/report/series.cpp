#include "tools/vekhost/report/series.h"

#include <algorithm>

namespace vek::vekhost::report {
namespace {

std::vector<std::optional<double>> Numbers(const json* array) {
  std::vector<std::optional<double>> out;
  if (array == nullptr || !array->is_array()) {
    return out;
  }
  out.reserve(array->size());
  for (const json& v : *array) {
    out.push_back(v.is_number() ? std::optional<double>(ClampToLargest(v.get<double>()))
                              : std::nullopt);
  }
  return out;
}

}  // namespace

Series SeriesOf(const json& group) {
  Series s;
  const json* series = Member(group, "series");
  if (series == nullptr || !series->is_object()) {
    return s;
  }
  s.time_s = Numbers(Member(*series, "time_s"));
  s.frame_time_ms = Numbers(Member(*series, "frame_time_ms"));
  s.display_interval_ms = Numbers(Member(*series, "display_interval_ms"));
  s.lateness_ms = Numbers(Member(*series, "lateness_ms"));
  s.has_lateness = Member(*series, "lateness_ms") != nullptr;
  if (const json* d = Member(*series, "dropped"); d != nullptr && d->is_array()) {
    for (const json& v : *d) {
      s.dropped.push_back(v.is_boolean() && v.get<bool>());
    }
  }
  if (const json* m = Member(*series, "vblanks_without_frame"); m != nullptr && m->is_array()) {
    for (const json& v : *m) {
      // A count as the summary has it, within [0, kLargestNumber]; get<int64_t> of a number beyond
      // its range would be undefined.
      s.vblanks_without_frame.push_back(
          v.is_number() ? static_cast<std::int64_t>(std::max(ClampToLargest(v.get<double>()), 0.0))
                        : 0);
    }
  }
  return s;
}

std::vector<double> Present(const std::vector<std::optional<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    if (v) {
      out.push_back(*v);
    }
  }
  return out;
}

}  // namespace vek::vekhost::report
