// The end-of-run summary: how presents were paced, from the runner's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/vekhost/frame_stats.h"
#include "tools/vekhost/records.h"

namespace vek::vekhost {

struct Summary {
  std::uint64_t presents = 0;
  Quantiles frame_ms;  // intervals between consecutive presents
  Quantiles late_ms;   // present start after its pacing target, over presents that had one
  std::uint64_t vblanks_without_frame = 0;  // guest vblanks skipped between consecutive presents
  std::optional<double> presentation_cpu_percent;  // of one core; empty when not measured
};

Summary Summarize(const RunRecord& run);

// The table printed at the end of a run, lines ending in '\n'.
std::string FormatSummary(const Summary& summary);

}  // namespace vek::vekhost
