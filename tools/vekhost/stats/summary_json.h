// The frame summary as one JSON document, the shape every consumer of the runner's summaries reads
// (the --json files of a run and of `vekhost analyze`, the HTML report, `vekhost compare`):
//
//   {"source": "<capture path, or \"vekhost run\">",
//    "window_s": {"from": num or null, "to": num or null},   `vekhost analyze`'s own: the frames
//                     the numbers are of, by time (--from, --to; null: from the start, to the end)
//    "groups": [{
//     "application": str, "process_id": int, "swap_chain": str,
//     "frame_time_kind": "between_presents" | "between_cpu_starts",
//     "frames": int, "dropped": int, "average_fps": num,
//     "frame_time_ms": {"p50", "p95", "p99", "max"}, "low_1pct_fps", "low_0_1pct_fps", "p1_fps",
//     "frame_to_frame_ms": {"p50", "p95", "p99", "max"},   |a frame time - the previous one's|
//     "stutter": {"factor": num, "neighbours": int, "frames": int, "frame_share": num,
//                 "time_share": num},                    frame_stats.h says what a stutter is
//     "dropped_share": num,                               dropped / frames
//     "display_interval_ms": {"p50", "p99", "max"},
//     "displayed_fps", "displayed_low_1pct_fps", "displayed_low_0_1pct_fps": num,
//     "generated": {"frames": int, "displayed": int},  where the capture has FrameType
//     "present_modes": [{"mode": str, "frames": int}], where the capture has PresentMode
//     "noise": {"method": "block bootstrap", "blocks": int, "resamples": int,
//               "average_fps": [low, high], "low_1pct_fps": [low, high],
//               "frame_time_p99_ms": [low, high]},    frame_noise.h; with enough frames
//     "lateness_ms": {"p50", "p99", "max"},            a run's own group only
//     "series_decimated": bool, "series_bucket_s": num or null,
//     "series": {...}}]}
//
// "frame_time_kind" says what the frame time measures: the interval between presents, or (a
// PresentMon v2 metrics capture) between the application's CPU frame starts.
//
// The summary numbers are always computed on every frame. "series" holds every frame of a group of
// up to `series_limit` frames ("series_decimated": false, "series_bucket_s": null), in capture
// order:
//     {"time_s": [...], "frame_time_ms": [...], "dropped": [bool...],
//      "display_interval_ms": [...],
//      "lateness_ms": [...], "vblanks_without_frame": [int...]}     a run's own group only
// A longer group's series is decimated into `series_limit` equal time columns from its earliest
// frame's time to its latest ("series_decimated": true, "series_bucket_s": the columns' width),
// each measure as the minimum, maximum, median and 5th and 95th percentiles (nearest rank; the
// percentiles of the column's frames but its lowest and highest, envelope.h) of the frames in the
// column:
//     {"time_s": [column start...], "frames": [int...],   frames in each column
//      "dropped": [int...],                                 of those, dropped
//      "frame_time_ms": {"min": [...], "max": [...], "median": [...], "p5": [...], "p95": [...]},
//      "display_interval_ms": {"min", "max", "median", "p5", "p95"},
//      "lateness_ms": {"min", "max", "median", "p5", "p95"},  a run's own group only
//      "vblanks_without_frame": [int...]}                   a run's: frames after vblanks without
//                                                           a new frame, in each column
// and the group holds the distribution of its frame times (envelope.h), for the histogram and the
// percentile curve: "frame_time_distribution": {"count": int, "rank": [int...], "ms": [...]}.
//
// Numbers are JSON numbers; a value that is not a finite number, or that does not exist (a
// statistic of an empty sample, the frame time of the first frame, the display interval of a
// dropped frame, a measure of a column without such a value) is null.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {

// The "source" of a run's own summary.
inline constexpr std::string_view kRunSource = "vekhost run";

// The default of --series-limit: four groups at the limit make a summary of a few MB.
inline constexpr std::size_t kDefaultSeriesLimit = 4000;

// One group: its identity, the numbers of `summary` (SummarizeFrames of `series`) and the series.
nlohmann::json GroupJson(const FrameSeries& series, const FrameSummary& summary,
                         std::size_t series_limit = kDefaultSeriesLimit);

// The whole document; `summaries` empty or one per group (computed here when empty).
nlohmann::json SummaryJson(std::string_view source, std::span<const FrameSeries> groups,
                           std::span<const FrameSummary> summaries = {},
                           std::size_t series_limit = kDefaultSeriesLimit);

// The "window_s" of an analysis of the frames from `from_s` to `to_s` (none: the start, the end).
nlohmann::json WindowJson(std::optional<double> from_s, std::optional<double> to_s);

// The document as the text of a file, ending in '\n'.
std::string SummaryJsonText(const nlohmann::json& summary);

}  // namespace vek::vekhost
