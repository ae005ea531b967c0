// Renders summary files into a report for the browser test, which needs pages that a run cannot
// make (hostile application names, several groups, missing numbers, a million frames).
//   report_render OUT.html SUMMARY.json              the report of one summary
//   report_render OUT.html A.json B.json [C.json]    the comparison of several
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/vekhost/report/report.h"
#include "tools/vekhost/shared/result_file.h"

int main(int argc, char** argv) {
  using namespace vek::vekhost;
  if (argc < 3) {
    std::cerr << "usage: report_render OUT.html SUMMARY.json [B.json ...]\n";
    return 2;
  }
  std::vector<nlohmann::json> summaries;
  std::vector<std::string> labels;
  for (int i = 2; i < argc; ++i) {
    auto summary = ReadSummaryFile(argv[i]);
    if (!summary) {
      std::cerr << "error: " << summary.error().message << "\n";
      return 2;
    }
    summaries.push_back(std::move(*summary));
    labels.emplace_back(argv[i]);
  }
  const std::string html =
      summaries.size() == 1 ? RenderReport(summaries[0]) : RenderComparison(summaries, labels);
  if (auto written = WriteResultFile(argv[1], "report", html); !written) {
    std::cerr << "error: " << written.error().message << "\n";
    return 1;
  }
  return 0;
}
