#include "tools/vekhost/analyze.h"

#include <iostream>

#include "host/format.h"
#include "tools/vekhost/capture_reader.h"
#include "tools/vekhost/frame_stats.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"
#include "tools/vekhost/summary_json.h"

namespace vek::vekhost {

int Analyze(const Options& o, Console& out) {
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
  out.Line(Format("capture {} ({}): {} frames in {} {}{}", o.capture_path,
                  CaptureLayoutName(capture->layout), capture->rows, capture->groups.size(),
                  capture->groups.size() == 1 ? "group" : "groups",
                  capture->rows_left_out == 0
                      ? std::string()
                      : Format(", {} left out (cut short by the stop)", capture->rows_left_out)));
  for (const FrameSeries& group : capture->groups) {
    out.Line(Format("{}, process {}, swap chain {}", group.application, group.process_id,
                    group.swap_chain));
    std::string table = FormatFrameSummary(SummarizeFrames(group));
    table.pop_back();  // Line ends it
    out.Line(table);
  }
  const nlohmann::json summary = SummaryJson(o.capture_path, capture->groups);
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
