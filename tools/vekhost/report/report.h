// The report (tools/vekhost/report/): the HTML page of a summary document or of a comparison. It
// may use stats/ and shared/, never the runner or the capture reader.
//
// The frame-time report: one self-contained HTML file (inline CSS, SVG and, where dygraphs is
// installed, its script and ours, allowed by their hashes; nothing fetched) made from a summary
// document, the JSON that `--json` writes and `compare` reads (summary_json.h has its shape, a
// per-frame or a decimated series). A missing or null number reads "n/a". Every text that comes
// from a capture (application names, swap chains, the source) is escaped, control characters and
// bytes that are not UTF-8 replaced: a capture is user data. The pieces, one concern a file, are
// in tools/vekhost/report/ (summary reading, metrics, axes, the plot, each chart, the
// zoomable chart, the pages).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.h"

namespace vek::vekhost {

struct FrameSeries;

// What a report is drawn with beyond its summary.
struct ReportOptions {
  // dygraph.min.js for the zoomable chart, where Debian's libjs-dygraphs installs it; without it
  // the page says so and keeps its static charts.
  std::string dygraphs_path = "/usr/share/javascript/dygraphs/dygraph.min.js";
  // The time range the frames were limited to (analyze's --from and --to), for the page to say.
  std::optional<double> from_s, to_s;
};

// The report of one summary: per group the summary table, frame time and the display interval
// over the run, lateness against the pacing target (where the group has it), a frame-time
// histogram and percentile curve; dropped frames and guest vblanks without a new frame are counted
// per column of the time charts; a zoomable frame-time chart. `frames`, when given, are the
// summary's groups' frames in its order (a run's, analyze's): the charts draw every frame of them
// and need no series in the summary. Without them the charts draw the summary's series (a
// decimated one without histogram, percentiles and zoom). Past 64 groups, the largest by frames
// are drawn in full and the rest listed in one table.
std::string RenderReport(const nlohmann::json& summary, std::span<const FrameSeries> frames = {},
                         const ReportOptions& options = {});

// What a comparison is asked beyond its summaries.
struct ComparisonOptions {
  // Application names taken as one in matching groups (compare's --pair OLD=NEW): the same game
  // under two builds' names.
  std::vector<std::pair<std::string, std::string>> same_application;
};

// Several summaries side by side, the first the baseline (A) and the others B, C, ...: every
// number of each, each other run's difference from the baseline and its change, and every run's
// curves on one plot each. Groups are matched by application and swap chain (report/matching.h),
// never by their order; groups that no other run has are listed as such. Past 64 matched groups,
// the rest get one row each in one table. `labels` name the runs (file paths, say: the page shows
// their file names; a missing one is the run's letter); they are escaped like capture text.
std::string RenderComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels,
                             const ComparisonOptions& options = {});

// The side-by-side table that `vekhost compare` prints, lines ending in '\n'. Control characters
// of capture text are shown as \xNN, so that a capture cannot drive the terminal.
std::string FormatComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels,
                             const ComparisonOptions& options = {});

// The comparison as a JSON document (compare's --json), every number as the console table has it:
//   {"runs": [{"run": "A", "label": str, "source": str}...],
//    "groups": [{"groups": [{"application", "process_id", "swap_chain",
//                            "matched_by": "application and swap chain" | "application"} or null
//                           per run],
//                "metrics": [{"key": "frame_time_ms.p99", "label": str,
//                             "values": [num or null per run],
//                             "differences": [null, num or null...],  from A's
//                             "changes": [null, num or null...],      in percent of A's
//                             "within_noise": [null, bool or null...]}...]}...],
//    "only_in_one_run": [{"run": "B", "application", "process_id", "swap_chain"}...]}
nlohmann::json ComparisonJson(std::span<const nlohmann::json> runs,
                              std::span<const std::string> labels,
                              const ComparisonOptions& options = {});

// Whether any group of a run other than the first matches a group of the first.
bool AnyGroupMatches(std::span<const nlohmann::json> runs, const ComparisonOptions& options = {});

// The first way `summary` departs from the shape above ("groups[1].frame_time_ms.p95 is a string,
// not a number or null"), or an empty string when it has it. Required: "groups", and in each group
// "application" and "frames"; everything else may be missing.
std::string SummaryShapeError(const nlohmann::json& summary);

// [control thread] Reads a summary file: an error says when it cannot be read, is not JSON (with
// the line and column) or is not a summary (with SummaryShapeError's reason).
Result<nlohmann::json> ReadSummaryFile(const std::string& path);

}  // namespace vek::vekhost
