#include "tools/vekhost/summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/format.h"

namespace vek::vekhost {
namespace {

constexpr double kNsPerMs = 1'000'000.0;

std::string QuantileCells(const Quantiles& q, bool with_p95) {
  if (q.count == 0) {
    return Format("{:>9}", "n/a");
  }
  if (with_p95) {
    return Format("{:9.3f} {:9.3f} {:9.3f} {:9.3f}", q.p50, q.p95, q.p99, q.max);
  }
  return Format("{:9.3f} {:>9} {:9.3f} {:9.3f}", q.p50, "", q.p99, q.max);
}

}  // namespace

Summary Summarize(const RunRecord& run) {
  Summary s;
  s.presents = run.presents.size();

  std::vector<double> intervals;
  std::vector<double> lateness;
  for (std::size_t i = 0; i < run.presents.size(); ++i) {
    const PresentRecord& p = run.presents[i];
    if (p.target_ns != 0) {
      lateness.push_back(static_cast<double>(p.start_ns - p.target_ns) / kNsPerMs);
    }
    if (i == 0) {
      continue;
    }
    const PresentRecord& prev = run.presents[i - 1];
    intervals.push_back(static_cast<double>(p.start_ns - prev.start_ns) / kNsPerMs);
    // A frame that follows the same vblank as the one before, or an earlier one, skips nothing.
    if (p.vblank_index > prev.vblank_index + 1) {
      s.vblanks_without_frame += p.vblank_index - prev.vblank_index - 1;
    }
  }
  s.frame_ms = ComputeQuantiles(intervals);
  s.late_ms = ComputeQuantiles(lateness);
  if (run.presentation_wall_ns > 0) {
    s.presentation_cpu_percent = 100.0 * static_cast<double>(run.presentation_cpu_ns) /
                                 static_cast<double>(run.presentation_wall_ns);
  }
  return s;
}

std::string FormatSummary(const Summary& s) {
  std::string out = "summary\n";
  out += Format("  {:<36} {:>9}\n", "presents", s.presents);
  out += Format("  {:<36} {:>9} {:>9} {:>9} {:>9}\n", "", "p50", "p95", "p99", "max");
  out +=
      Format("  {:<36} {}\n", "frame time, ms between presents", QuantileCells(s.frame_ms, true));
  out += Format("  {:<36} {}\n", "lateness vs pacing target, ms", QuantileCells(s.late_ms, false));
  out += Format("  {:<36} {:>9}\n", "vblanks without a new frame", s.vblanks_without_frame);
  if (s.presentation_cpu_percent) {
    out += Format("  {:<36} {:>8.1f}% of one core\n", "presentation thread CPU",
                  *s.presentation_cpu_percent);
  } else {
    out +=
        Format("  {:<36} {:>9} (no presentation thread ran)\n", "presentation thread CPU", "n/a");
  }
  return out;
}

}  // namespace vek::vekhost
