#include "tools/vekhost/compare.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "host/format.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"

namespace vek::vekhost {

int Compare(const std::string& a_path, const std::string& b_path, const std::string& report_path,
            Console& out) {
  if (!report_path.empty()) {
    if (auto writable = CheckWritable(report_path, "report"); !writable) {
      std::cerr << Format("error: {}\n", writable.error().message);
      return kExitFailure;
    }
  }
  auto a = ReadSummaryFile(a_path);
  if (!a) {
    std::cerr << Format("error: {}\n", a.error().message);
    return kExitUsage;
  }
  auto b = ReadSummaryFile(b_path);
  if (!b) {
    std::cerr << Format("error: {}\n", b.error().message);
    return kExitUsage;
  }
  std::string table = FormatComparison(*a, *b, a_path, b_path);
  table.pop_back();  // Line ends it
  out.Line(table);
  if (!report_path.empty()) {
    if (auto written =
            WriteResultFile(report_path, "report", RenderComparison(*a, *b, a_path, b_path));
        !written) {
      std::cerr << Format("error: {}\n", written.error().message);
      return kExitFailure;
    }
    out.Line(Format("report: {}", report_path));
  }
  return kExitOk;
}

}  // namespace vek::vekhost
