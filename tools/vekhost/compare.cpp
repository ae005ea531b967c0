/*
 * Loads frame summaries, prints their comparison as one table and, when a path is given, writes
 * the same comparison as a report. Every summary must load before the table is printed, so a bad
 * file leaves no partial output.
 */
#include "tools/vekhost/compare.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "host/format.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"

namespace vek::vekhost {

int Compare(const std::vector<std::string>& summary_paths, const std::string& report_path,
            Console& out) {
  // Tested before any summary is read, so an unwritable path ends the command before the table
  // appears.
  if (!report_path.empty()) {
    if (auto writable = CheckWritable(report_path, "report"); !writable) {
      std::cerr << Format("error: {}\n", writable.error().message);
      return kExitFailure;
    }
  }
  std::vector<nlohmann::json> summaries;
  for (const std::string& path : summary_paths) {
    auto summary = ReadSummaryFile(path);
    if (!summary) {
      std::cerr << Format("error: {}\n", summary.error().message);
      return kExitUsage;
    }
    summaries.push_back(std::move(*summary));
  }
  std::string table = FormatComparison(summaries, summary_paths);
  // pop_back needs a non-empty string and drops whatever character is last, so FormatComparison
  // must end its table with a newline.
  table.pop_back();  // Line ends it
  out.Line(table);
  if (!report_path.empty()) {
    if (auto written = WriteResultFile(report_path, "report",
                                       RenderComparison(summaries, summary_paths));
        !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("report: {}", report_path));
  }
  return kExitOk;
}

}  // namespace vek::vekhost
