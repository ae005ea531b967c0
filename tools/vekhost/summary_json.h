// The frame summary as one JSON document, the shape every consumer of the runner's summaries reads
// (the --json files of a run and of `vekhost analyze`, the HTML report, `vekhost compare`):
//
//   {"source": "<capture path, or \"vekhost run\">", "groups": [{
//     "application": str, "process_id": int, "swap_chain": str,
//     "frames": int, "dropped": int, "average_fps": num,
//     "frame_time_ms": {"p50", "p95", "p99", "max"}, "low_1pct_fps", "low_0_1pct_fps", "p1_fps",
//     "display_interval_ms": {"p50", "p99", "max"},
//     "lateness_ms": {"p50", "p99", "max"},            a run's own group only
//     "series": {                                      one entry per frame, in capture order
//       "time_s": [...], "frame_time_ms": [...], "dropped": [bool...],
//       "display_interval_ms": [...],
//       "lateness_ms": [...], "vblanks_without_frame": [int...]   a run's own group only
//     }}]}
//
// Numbers are JSON numbers; a value that is not a finite number, or that does not exist (a
// statistic of an empty sample, the frame time of the first frame, the display interval of a
// dropped frame) is null.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "tools/vekhost/frame_stats.h"

namespace vek::vekhost {

// The "source" of a run's own summary.
inline constexpr std::string_view kRunSource = "vekhost run";

// One group: its identity, SummarizeFrames' numbers and the series.
nlohmann::json GroupJson(const FrameSeries& series);

// The whole document.
nlohmann::json SummaryJson(std::string_view source, std::span<const FrameSeries> groups);

// The document as the text of a file, ending in '\n'.
std::string SummaryJsonText(const nlohmann::json& summary);

}  // namespace vek::vekhost
