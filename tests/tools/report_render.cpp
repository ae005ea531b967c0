// Renders summary files into a report for the browser test, which needs pages that a run cannot
// make (hostile application names, several groups, missing numbers).
//   report_render OUT.html SUMMARY.json          the report of one summary
//   report_render OUT.html A.json B.json         the comparison of two
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"

int main(int argc, char** argv) {
  using namespace vek::vekhost;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: report_render OUT.html SUMMARY.json [B.json]\n";
    return 2;
  }
  auto a = ReadSummaryFile(argv[2]);
  if (!a) {
    std::cerr << "error: " << a.error().message << "\n";
    return 2;
  }
  std::string html;
  if (argc == 3) {
    html = RenderReport(*a);
  } else {
    auto b = ReadSummaryFile(argv[3]);
    if (!b) {
      std::cerr << "error: " << b.error().message << "\n";
      return 2;
    }
    html = RenderComparison(*a, *b, argv[2], argv[3]);
  }
  if (auto written = WriteResultFile(argv[1], "report", html); !written) {
    std::cerr << "error: " << written.error().message << "\n";
    return 1;
  }
  return 0;
}
