// The numbers of a group that the report's tables and `compare` show, in their order, and how
// each is written.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

enum class Unit { kCount, kFps, kMs };

struct Metric {
  const char* label;
  const char* object;  // the member holding `key`, or null for the group itself
  const char* key;
  Unit unit;
};

// Every metric, in table order.
std::span<const Metric> Metrics();

// The row's label for `group`: a v2-metrics group's frame-time rows say that they measure the
// interval between CPU frame starts.
std::string MetricLabel(const Metric& m, const json& group);

// "between CPU frame starts" where the group's "frame_time_kind" says so, "between presents"
// otherwise (a summary without the kind measured between presents).
std::string FrameTimeMeasure(const json& group);

// "frame_time_ms.p95": the cells' data-key.
std::string MetricKey(const Metric& m);

std::optional<double> MetricValue(const json& group, const Metric& m);

// Lateness exists only for a run's own group: other groups show no such rows.
bool HasMetric(const json& group, const Metric& m);

// "n/a" for a missing value.
std::string FormatValue(std::optional<double> v, Unit unit);

// b - a with its sign, "n/a" when either is missing.
std::string FormatDifference(std::optional<double> a, std::optional<double> b, Unit unit);

// (b - a) / |a| in percent, "n/a" when either is missing or a is 0.
std::string FormatChange(std::optional<double> a, std::optional<double> b);

}  // namespace vek::vekhost::report
