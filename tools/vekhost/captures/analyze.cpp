#include "tools/vekhost/captures/analyze.h"

#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/captures/capture_reader.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/shared/error_kinds.h"
#include "tools/vekhost/shared/result_file.h"
#include "tools/vekhost/shared/text.h"
#include "tools/vekhost/stats/frame_stats.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {

namespace {

// Capture text shown on the terminal: a capture is user data, and must not drive the terminal.
std::string Shown(std::string_view text) { return Printable(text); }

void PrintError(std::string_view message) { std::cerr << Format("error: {}\n", Shown(message)); }

// Everything after the capture is read: the numbers, the summary and the report.
int Report(const Options& o, Capture& capture, Console& out) {
  const std::size_t all_groups = capture.groups.size();
  if (!o.filter.empty()) {
    std::erase_if(capture.groups, [&](const FrameSeries& g) {
      return !o.filter.Accepts(g.application, g.process_id, g.swap_chain);
    });
    if (capture.groups.empty()) {
      PrintError(Format("{}: none of its {} groups is of {}", o.capture_path, all_groups,
                        o.filter.Describe()));
      return kExitUsage;
    }
  }
  if (o.from_s || o.to_s) {
    for (FrameSeries& group : capture.groups) {
      group.Restrict(o.from_s.value_or(-INFINITY), o.to_s.value_or(INFINITY));
    }
  }
  out.Line(Format("capture {} ({}): {} frames in {} {}{}{}{}", Shown(o.capture_path),
                  CaptureLayoutName(capture.layout), capture.rows, all_groups,
                  all_groups == 1 ? "group" : "groups",
                  o.filter.empty() ? std::string()
                                   : Format("; {} of them of {}", capture.groups.size(),
                                            Shown(o.filter.Describe())),
                  capture.rows_left_out == 0
                      ? std::string()
                      : Format(", {} left out (cut short by the stop)", capture.rows_left_out),
                  o.from_s || o.to_s ? Format("; the numbers are of the frames from {} to {}",
                                              o.from_s ? Format("{} s", *o.from_s) : "the start",
                                              o.to_s ? Format("{} s", *o.to_s) : "the end")
                                     : std::string()));
  std::vector<FrameSummary> summaries;
  for (const FrameSeries& group : capture.groups) {
    out.Line(Format("{}, process {}, swap chain {}", Shown(group.application), group.process_id,
                    Shown(group.swap_chain)));
    SummaryOptions options;
    options.stutter_factor = o.stutter_factor;
    summaries.push_back(SummarizeFrames(group, options));
    std::string table = FormatFrameSummary(summaries.back());
    table.pop_back();  // Line ends it
    out.Line(table);
  }
  nlohmann::json summary = SummaryJson(o.capture_path, capture.groups, summaries, o.series_limit);
  summary["window_s"] = WindowJson(o.from_s, o.to_s);
  if (!o.json_path.empty()) {
    if (auto written = WriteResultFile(o.json_path, "summary", SummaryJsonText(summary));
        !written) {
      PrintError(written.error().message);
      return kExitFailure;
    }
    out.Line(Format("summary: {}", Shown(o.json_path)));
  }
  if (!o.report_path.empty()) {
    ReportOptions report;
    report.from_s = o.from_s;
    report.to_s = o.to_s;
    if (auto written =
            WriteResultFile(o.report_path, "report", RenderReport(summary, capture.groups, report));
        !written) {
      PrintError(written.error().message);
      return kExitFailure;
    }
    out.Line(Format("report: {} (HTML, open it in a browser)", Shown(o.report_path)));
  }
  return kExitOk;
}

}  // namespace

int Analyze(const Options& o, Console& out) {
#if defined(__GLIBC__)
  // The frames' columns grow by doubling: each block of 256 KiB and more is mapped on its own, so
  // that a block let go of goes back to the system at once instead of staying resident in the
  // heap (glibc would raise this threshold as large blocks are freed).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  for (const auto& [path, what] :
       {std::pair{&o.json_path, "summary"}, std::pair{&o.report_path, "report"}}) {
    if (path->empty()) {
      continue;
    }
    if (auto writable = CheckWritable(*path, what); !writable) {
      PrintError(writable.error().message);
      return kExitFailure;
    }
  }
  auto capture = ReadCaptureFile(o.capture_path);
  if (!capture) {
    PrintError(capture.error().message);
    return capture.error().kind == kOutOfMemoryErrorKind ? kExitOutOfMemory : kExitUsage;
  }
  const std::size_t rows = capture->rows;
  try {
    return Report(o, *capture, out);
  } catch (const std::bad_alloc&) {
    capture = Capture{};  // lets go of the frames before saying so
    PrintError(Format("{}: out of memory working out the numbers of its {} frame rows (all read)",
                      o.capture_path, rows));
    return kExitOutOfMemory;
  }
}

}  // namespace vek::vekhost
