/*
 * Turns a recorded capture into printed tables and, on request, a JSON summary and an HTML report.
 * Control runs straight down and stops at the first error, which goes to stderr, while results go
 * through the console object. The groups are read once, cut to the requested time range in place
 * and summarized in order. Both files are then built from one JSON value, so they rest on the same
 * numbers.
 */
#include "tools/vekhost/analyze.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/capture_reader.h"
#include "tools/vekhost/frame_stats.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"
#include "tools/vekhost/summary_json.h"

namespace vek::vekhost {

// Ties the option's default to the constant, so that changing only one of them fails to compile.
static_assert(Options{}.series_limit == kDefaultSeriesLimit);

int Analyze(const Options& o, Console& out) {
  // Both output paths are tested before the capture is read, so an unwritable one is reported
  // before the work is done.
  for (const auto& [path, what] :
       {std::pair{&o.json_path, "summary"}, std::pair{&o.report_path, "report"}}) {
    if (path->empty()) {
      continue;
    }
    if (auto writable = CheckWritable(*path, what); !writable) {
      std::cerr << Format("error: {}\n", writable.error().message);
      return kExitFailure;
    }
  }
  auto capture = ReadCaptureFile(o.capture_path);
  if (!capture) {
    std::cerr << Format("error: {}\n", capture.error().message);
    return kExitUsage;
  }
  if (o.from_s || o.to_s) {
    for (FrameSeries& group : capture->groups) {
      // A missing bound becomes an infinity: a start of 5 s without an end keeps everything from 5
      // s on.
      group.Restrict(o.from_s.value_or(-INFINITY), o.to_s.value_or(INFINITY));
    }
  }
  // The frame count was taken while reading, so it includes the rows left out and is not reduced
  // by the time range.
  out.Line(Format("capture {} ({}): {} frames in {} {}{}{}", o.capture_path,
                  CaptureLayoutName(capture->layout), capture->rows, capture->groups.size(),
                  capture->groups.size() == 1 ? "group" : "groups",
                  capture->rows_left_out == 0
                      ? std::string()
                      : Format(", {} left out (cut short by the stop)", capture->rows_left_out),
                  o.from_s || o.to_s ? Format("; the numbers are of the frames from {} s to {} s",
                                              o.from_s ? Format("{}", *o.from_s) : "the start",
                                              o.to_s ? Format("{}", *o.to_s) : "the end")
                                     : std::string()));
  std::vector<FrameSummary> summaries;
  for (const FrameSeries& group : capture->groups) {
    out.Line(Format("{}, process {}, swap chain {}", group.application, group.process_id,
                    group.swap_chain));
    summaries.push_back(SummarizeFrames(group));
    std::string table = FormatFrameSummary(summaries.back());
    table.pop_back();  // Line ends it
    out.Line(table);
  }
  const nlohmann::json summary = SummaryJson(o.capture_path, capture->groups, summaries, o.series_limit);
  if (!o.json_path.empty()) {
    if (auto written = WriteResultFile(o.json_path, "summary", SummaryJsonText(summary));
        !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("summary: {}", o.json_path));
  }
  if (!o.report_path.empty()) {
    if (auto written = WriteResultFile(o.report_path, "report", RenderReport(summary)); !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("report: {} (HTML, open it in a browser)", o.report_path));
  }
  return kExitOk;
}

}  // namespace vek::vekhost
