/*
 * Compares frame summary files and gives the outcome as a console table and, where a path is
 * given, as JSON and as an HTML report. Output paths are checked first, then the summaries are
 * read and filtered in command-line order, then printed, matched and written. One failed read ends
 * the command, so the summaries and their paths stay parallel lists: a position ties a summary to
 * its path, and the first stays the baseline.
 */
#include "tools/vekhost/captures/compare.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "host/format.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/report/summary_doc.h"
#include "tools/vekhost/shared/result_file.h"
#include "tools/vekhost/shared/text.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {
namespace {

// `summary` with only the groups `filter` takes.
void KeepFiltered(nlohmann::json& summary, const GroupFilter& filter) {
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json& g : summary["groups"]) {
    const auto pid = report::NumberAt(g, "process_id");
    // A group without a process id is put to the filter as -1.
    if (filter.Accepts(report::TextAt(g, "application"), pid ? static_cast<std::int64_t>(*pid) : -1,
                       report::TextAt(g, "swap_chain"))) {
      // The move leaves a hollow group in the old array, which is why that array is replaced as a
      // whole after the loop.
      kept.push_back(std::move(g));
    }
  }
  summary["groups"] = std::move(kept);
}

}  // namespace

int Compare(const Options& o, Console& out) {
  for (const auto& [path, what] :
       {std::pair{&o.json_path, "comparison"}, std::pair{&o.report_path, "report"}}) {
    if (path->empty()) {
      continue;
    }
    // Done before any summary is read, so an output path that fails the check ends the command
    // with no table printed.
    if (auto writable = CheckWritable(*path, what); !writable) {
      std::cerr << Format("error: {}\n", writable.error().message);
      return kExitFailure;
    }
  }
  std::vector<nlohmann::json> summaries;
  for (const std::string& path : o.summary_paths) {
    auto summary = ReadSummaryFile(path);
    if (!summary) {
      std::cerr << Format("error: {}\n", summary.error().message);
      return kExitUsage;
    }
    if (!o.filter.empty()) {
      KeepFiltered(*summary, o.filter);
    }
    summaries.push_back(std::move(*summary));
  }
  ComparisonOptions options;
  options.same_application = o.same_application;
  std::string table = FormatComparison(summaries, o.summary_paths, options);
  table.pop_back();  // Line ends it
  out.Line(table);
  // The table is already printed here, so it is seen even when nothing matches, but neither file
  // is written then.
  if (!AnyGroupMatches(summaries, options)) {
    std::cerr << (o.filter.empty()
                      ? std::string("error: compare: no group of the other summaries matches a "
                                    "group of the first\n")
                      : Format("error: compare: no group of {} in the first summary matches one "
                               "of the others\n",
                               Printable(o.filter.Describe())));
    return kExitUsage;
  }
  if (!o.json_path.empty()) {
    if (auto written =
            WriteResultFile(o.json_path, "comparison",
                            SummaryJsonText(ComparisonJson(summaries, o.summary_paths, options)));
        !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("comparison: {}", o.json_path));
  }
  if (!o.report_path.empty()) {
    if (auto written = WriteResultFile(o.report_path, "report",
                                       RenderComparison(summaries, o.summary_paths, options));
        !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("report: {}", o.report_path));
  }
  return kExitOk;
}

}  // namespace vek::vekhost
