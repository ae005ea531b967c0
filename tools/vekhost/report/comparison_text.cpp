#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/report/text.h"

namespace vek::vekhost {

using namespace report;

std::string FormatComparison(const json& a, const json& b, std::string_view label_a,
                             std::string_view label_b) {
  std::string out = Format("A: {} ({})\nB: {} ({})\n", Printable(label_a),
                           Printable(TextAt(a, "source", "unknown source")), Printable(label_b),
                           Printable(TextAt(b, "source", "unknown source")));
  const json& groups_a = GroupsOf(a);
  const json& groups_b = GroupsOf(b);
  const std::size_t pairs = std::max(groups_a.size(), groups_b.size());
  if (pairs == 0) {
    out += "neither summary has a group\n";
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const json& ga = GroupAt(groups_a, i);
    const json& gb = GroupAt(groups_b, i);
    out += Format("\ngroup {}\n  A: {}\n  B: {}\n", i + 1,
                  i < groups_a.size() ? Printable(GroupName(ga)) : "none",
                  i < groups_b.size() ? Printable(GroupName(gb)) : "none");
    out += Format("  {:<36} {:>10} {:>10} {:>10} {:>8}\n", "", "A", "B", "B - A", "change");
    for (const Metric& m : Metrics()) {
      if (!HasMetric(ga, m) && !HasMetric(gb, m)) {
        continue;
      }
      const auto va = MetricValue(ga, m);
      const auto vb = MetricValue(gb, m);
      out +=
          Format("  {:<36} {:>10} {:>10} {:>10} {:>8}\n", m.label, FormatValue(va, m.unit),
                 FormatValue(vb, m.unit), FormatDifference(va, vb, m.unit), FormatChange(va, vb));
    }
  }
  return out;
}
}  // namespace vek::vekhost
