/*
 * Reads the numbers of one group out of its JSON summary and turns them into the text of table
 * rows and comparisons. A constant table says where each number lies, and a caller walks it
 * through Metrics() and hands a row back together with a group to get the label, key, value or
 * noise interval. A lookup gives an optional number, which the formatting functions write as "n/a"
 * when it is empty. Nothing here changes shared state, so calls may come in any order.
 */
#include "tools/vekhost/report/metrics.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "host/format.h"

namespace vek::vekhost::report {
namespace {

// A null object means that the key sits on the group itself. The last field names the interval
// inside "noise" and need not equal the key: the p99 frame time uses "frame_time_p99_ms". Labels
// of the "frame_time_ms" rows must begin with "frame time", because MetricLabel replaces that many
// characters at their start.
constexpr Metric kMetrics[] = {
    {"frames (every present)", nullptr, "frames", Unit::kCount},
    {"dropped frames", nullptr, "dropped", Unit::kCount},
    {"dropped, share of frames", nullptr, "dropped_share", Unit::kShare},
    {"average FPS", nullptr, "average_fps", Unit::kFps, "average_fps"},
    {"frame time p50, ms", "frame_time_ms", "p50", Unit::kMs},
    {"frame time p95, ms", "frame_time_ms", "p95", Unit::kMs},
    {"frame time p99, ms", "frame_time_ms", "p99", Unit::kMs, "frame_time_p99_ms"},
    {"frame time max, ms", "frame_time_ms", "max", Unit::kMs},
    {"1% low, FPS", nullptr, "low_1pct_fps", Unit::kFps, "low_1pct_fps"},
    {"0.1% low, FPS", nullptr, "low_0_1pct_fps", Unit::kFps},
    {"P1 FPS (at frame time p99)", nullptr, "p1_fps", Unit::kFps},
    {"frame-to-frame variation p50, ms", "frame_to_frame_ms", "p50", Unit::kMs},
    {"frame-to-frame variation p95, ms", "frame_to_frame_ms", "p95", Unit::kMs},
    {"frame-to-frame variation p99, ms", "frame_to_frame_ms", "p99", Unit::kMs},
    {"stutters, frames", "stutter", "frames", Unit::kCount},
    {"stutters, share of frames", "stutter", "frame_share", Unit::kShare},
    {"stutters, share of time", "stutter", "time_share", Unit::kShare},
    {"displayed FPS", nullptr, "displayed_fps", Unit::kFps},
    {"displayed 1% low, FPS", nullptr, "displayed_low_1pct_fps", Unit::kFps},
    {"displayed 0.1% low, FPS", nullptr, "displayed_low_0_1pct_fps", Unit::kFps},
    {"display interval p50, ms", "display_interval_ms", "p50", Unit::kMs},
    {"display interval p99, ms", "display_interval_ms", "p99", Unit::kMs},
    {"display interval max, ms", "display_interval_ms", "max", Unit::kMs},
    {"generated frames (not in frame time)", "generated", "frames", Unit::kCount},
    {"generated frames displayed", "generated", "displayed", Unit::kCount},
    {"lateness vs pacing target p50, ms", "lateness_ms", "p50", Unit::kMs},
    {"lateness vs pacing target p99, ms", "lateness_ms", "p99", Unit::kMs},
    {"lateness vs pacing target max, ms", "lateness_ms", "max", Unit::kMs},
};

}  // namespace

std::span<const Metric> Metrics() { return kMetrics; }

std::string FrameTimeMeasure(const json& group) {
  const std::string kind = TextAt(group, "frame_time_kind", "between_presents");
  if (kind == "between_presents") {
    return "between presents";
  }
  if (kind == "between_cpu_starts") {
    return "between CPU frame starts";
  }
  // An unknown kind passes through as raw text, so the label shows it in brackets rather than
  // passing it off as "between presents".
  return kind;
}

std::string MetricLabel(const Metric& m, const json& group) {
  std::string label = m.label;
  // The string_view makes this a comparison of characters; two const char pointers would be
  // compared by address.
  if (m.object != nullptr && std::string_view(m.object) == "frame_time_ms" &&
      FrameTimeMeasure(group) != "between presents") {
    // "frame time p95, ms" becomes "frame time (between CPU frame starts) p95, ms".
    label.replace(0, std::string_view("frame time").size(),
                  "frame time (" + FrameTimeMeasure(group) + ")");
  }
  return label;
}

std::string MetricKey(const Metric& m) {
  return m.object != nullptr ? Format("{}.{}", m.object, m.key) : std::string(m.key);
}

std::optional<double> MetricValue(const json& group, const Metric& m) {
  if (m.object == nullptr) {
    return NumberAt(group, m.key);
  }
  const json* object = Member(group, m.object);
  // A group without the object has no value for the metric, which FormatValue writes as "n/a".
  return object != nullptr ? NumberAt(*object, m.key) : std::nullopt;
}

bool HasMetric(const json& group, const Metric& m) {
  if (m.object == nullptr) {
    return true;
  }
  const std::string_view object = m.object;
  // Only these two objects can drop a row; other metrics keep theirs even when the value is
  // missing.
  return (object != "lateness_ms" && object != "generated") || Member(group, m.object) != nullptr;
}

std::optional<std::pair<double, double>> MetricInterval(const json& group, const Metric& m) {
  const json* noise = Member(group, "noise");
  if (m.noise == nullptr || noise == nullptr) {
    return std::nullopt;
  }
  const json* interval = Member(*noise, m.noise);
  // The shape is checked first because get<double>() throws on an element that is not a number.
  if (interval == nullptr || !interval->is_array() || interval->size() != 2 ||
      !(*interval)[0].is_number() || !(*interval)[1].is_number()) {
    return std::nullopt;
  }
  return std::pair{(*interval)[0].get<double>(), (*interval)[1].get<double>()};
}

std::optional<bool> WithinNoise(const json& a, const json& b, const Metric& m) {
  const auto va = MetricValue(a, m), vb = MetricValue(b, m);
  const auto ia = MetricInterval(a, m), ib = MetricInterval(b, m);
  if (!va || !vb || !ia || !ib) {
    return std::nullopt;
  }
  // Intervals [58, 62] and [57, 63] have half widths 2 and 3, so the limit is sqrt(13), about 3.6:
  // values 60 and 63 are within noise, 60 and 64 are not.
  const double ha = (ia->second - ia->first) / 2, hb = (ib->second - ib->first) / 2;
  return std::fabs(*vb - *va) <= std::sqrt(ha * ha + hb * hb);
}

std::string PresentModes(const json& group) {
  const json* modes = Member(group, "present_modes");
  std::string out;
  if (modes == nullptr || !modes->is_array()) {
    return out;
  }
  for (const json& m : *modes) {
    const auto frames = NumberAt(m, "frames");
    out += Format("{}{} ({} frames)", out.empty() ? "" : ", ", TextAt(m, "mode", "?"),
                  FormatValue(frames, Unit::kCount));
  }
  return out;
}

std::string FormatValue(std::optional<double> v, Unit unit) {
  if (!v) {
    return "n/a";
  }
  switch (unit) {
    case Unit::kCount:
      // The bound keeps the cast within the range of int64 and infinity out of it. 1200 gives
      // "1200", 2.5 gives "2.500".
      if (*v == std::floor(*v) && std::fabs(*v) < 1e15) {
        return Format("{}", static_cast<std::int64_t>(*v));
      }
      return Format("{:.3f}", *v);
    case Unit::kFps:
      return Format("{:.1f}", *v);
    case Unit::kMs:
      return Format("{:.3f}", *v);
    case Unit::kShare:
      return Format("{:.2f}%", *v * 100.0);
  }
  return "n/a";
}

std::string FormatDifference(std::optional<double> a, std::optional<double> b, Unit unit) {
  if (!a || !b) {
    return "n/a";
  }
  const double d = *b - *a;
  // Shares differ in percentage points: 0.010 against 0.015 gives "+0.50%", where FormatChange
  // gives "+50.0%".
  std::string text = FormatValue(d, unit);
  // An unchanged value reads "+0.0". A negative zero also passes d >= 0, and the look at the first
  // character keeps it from becoming "+-0.0".
  if (d >= 0 && text.front() != '-') {
    text.insert(text.begin(), '+');
  }
  return text;
}

std::string FormatChange(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *a == 0.0) {
    return "n/a";
  }
  // Dividing by |a| keeps the sign of the difference for a negative baseline: from -2 to -1 is
  // "+50.0%".
  return Format("{:+.1f}%", (*b - *a) / std::fabs(*a) * 100.0);
}

}  // namespace vek::vekhost::report
