// The numbers of a group that the report's tables and `compare` show, in their order, and how
// each is written.
#pragma once

#include <optional>
#include <utility>
#include <span>
#include <string>

#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

enum class Unit { kCount, kFps, kMs, kShare };  // a share as a percentage

struct Metric {
  const char* label;
  const char* object;  // the member holding `key`, or null for the group itself
  const char* key;
  Unit unit;
  // Where the group's "noise" holds the number's interval; null for a number without one.
  const char* noise = nullptr;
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

// Lateness exists only for a run's own group, generated frames only for a capture that tells
// them apart: other groups show no such rows.
bool HasMetric(const json& group, const Metric& m);

// The number's interval in `group` ("noise"), where it has one.
std::optional<std::pair<double, double>> MetricInterval(const json& group, const Metric& m);

// Whether run b's value lies within the noise of a's: both have the number and its interval and
// |b - a| is at most the root of the sum of the squares of the intervals' half widths (about a
// 95% test, frame_noise.h). None when either lacks the number or its interval.
std::optional<bool> WithinNoise(const json& a, const json& b, const Metric& m);

// The group's present modes and their frames ("Hardware: Independent Flip (15 frames), Composed:
// Flip (3 frames)"), raw text; empty when the summary has none.
std::string PresentModes(const json& group);

// "n/a" for a missing value.
std::string FormatValue(std::optional<double> v, Unit unit);

// b - a with its sign, "n/a" when either is missing.
std::string FormatDifference(std::optional<double> a, std::optional<double> b, Unit unit);

// (b - a) / |a| in percent, "n/a" when either is missing or a is 0.
std::string FormatChange(std::optional<double> a, std::optional<double> b);

}  // namespace vek::vekhost::report
