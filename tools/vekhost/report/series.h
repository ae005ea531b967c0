// A group's per-frame series, read from its summary: one entry a frame, empty where the summary
// has none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

struct Series {
  std::vector<std::optional<double>> time_s;
  std::vector<std::optional<double>> frame_time_ms;
  std::vector<std::optional<double>> display_interval_ms;
  std::vector<std::optional<double>> lateness_ms;
  std::vector<bool> dropped;
  std::vector<std::int64_t> vblanks_without_frame;
  bool has_lateness = false;  // the series holds lateness at all
};

using SeriesMember = std::vector<std::optional<double>> Series::*;

Series SeriesOf(const json& group);

// The values that exist, in order.
std::vector<double> Present(const std::vector<std::optional<double>>& values);

}  // namespace vek::vekhost::report
