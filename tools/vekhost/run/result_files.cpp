/*
 * Probes the output paths before a run and writes the requested results after it. An empty path in
 * the options means the file was not asked for, and both passes skip it. The trace and present CSV
 * are made from the run's records, the read-back CSV from the real driver, and the JSON summary
 * and HTML report from one shared JSON document.
 */
#include "tools/vekhost/run/result_files.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/run/csv_writer.h"
#include "tools/vekhost/run/messages.h"
#include "tools/vekhost/run/trace_writer.h"
#include "tools/vekhost/run/vulkan.h"
#include "tools/vekhost/shared/result_file.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {

bool CheckResultFilesWritable(const Options& o) {
  // The first row spells out std::pair to fix the list's element type, which the braced rows then
  // convert to. A new result file needs a row here too, or its bad path shows only after the run.
  for (const auto& [path, what] : {std::pair{&o.trace_path, "trace"},
                                   {&o.csv_path, "present CSV"},
                                   {&o.json_path, "summary"},
                                   {&o.report_path, "report"},
                                   {&o.vk_read_back_path, "read-back CSV"}}) {
    if (path->empty()) {
      continue;
    }
    if (auto writable = CheckWritable(*path, what); !writable) {
      // Passing the message alone picks the string_view overload, which prints no error kind.
      PrintError(writable.error().message);
      return false;
    }
  }
  return true;
}

bool WriteResultFiles(const Options& o, const RunRecord& run, const Summary& summary,
                      const RunHostDriver* real, Console& out) {
  // Goes only from true to false, so a later success cannot hide an earlier failure.
  bool ok = true;
  if (!o.trace_path.empty()) {
    if (auto written = WriteResultFile(o.trace_path, "trace", MakeTrace(run)); !written) {
      PrintError(written.error());
      ok = false;
    } else {
      out.Line(Format("trace: {} (open it in ui.perfetto.dev or chrome://tracing)", o.trace_path));
    }
  }
  if (!o.csv_path.empty()) {
    if (auto written = WriteResultFile(o.csv_path, "present CSV", MakePresentCsv(run)); !written) {
      PrintError(written.error());
      ok = false;
    } else {
      out.Line(Format("capture: {} (PresentMon 1.x layout, one row per title frame)", o.csv_path));
    }
  }

  if (!o.vk_read_back_path.empty()) {
    // Empty but for its header when the run used no real driver.
    const std::vector<RunHostDriver::ReadBack> rows =
        real != nullptr ? real->ReadBacks() : std::vector<RunHostDriver::ReadBack>();
    if (auto written = WriteResultFile(o.vk_read_back_path, "read-back CSV", ReadBackCsv(rows));
        !written) {
      PrintError(written.error());
      ok = false;
    } else {
      // Rows with shown/frame of 7/7, 8/8 and 8/9 give 3 read back and 2 matching.
      const auto matching = std::ranges::count_if(rows, [](const RunHostDriver::ReadBack& r) {
        return r.shown == static_cast<std::int64_t>(r.frame);
      });
      out.Line(Format("read-back: {} ({} presents read back, {} showed the frame they took)",
                      o.vk_read_back_path, rows.size(), matching));
    }
  }

  // Built once so that the JSON file and the report agree; the span of length 1 passes the run's
  // single series as a list.
  const nlohmann::json doc = SummaryJson(kRunSource, std::span(&summary.series, 1));
  if (!o.json_path.empty()) {
    if (auto written = WriteResultFile(o.json_path, "summary", SummaryJsonText(doc)); !written) {
      PrintError(written.error());
      ok = false;
    } else {
      out.Line(Format("summary: {} (JSON)", o.json_path));
    }
  }
  if (!o.report_path.empty()) {
    if (auto written = WriteResultFile(o.report_path, "report",
                                       RenderReport(doc, std::span(&summary.series, 1)));
        !written) {
      PrintError(written.error());
      ok = false;
    } else {
      out.Line(Format("report: {} (HTML, open it in a browser)", o.report_path));
    }
  }
  return ok;
}

}  // namespace vek::vekhost
