/*
 * Writes the comparison as plain text in fixed-width columns: a line for each run, then for each
 * group position the group names, warnings, and a row per metric. Groups pair up by position, and
 * the first run is the baseline. The number of groups printed has no upper bound here.
 */
#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/comparison.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/report/text.h"

namespace vek::vekhost {

using namespace report;

std::string FormatComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels) {
  std::string out;
  std::vector<const json*> lists;
  std::size_t pairs = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    out += Format("{}: {} ({})\n", RunLetter(k),
                  Printable(k < labels.size() ? labels[k] : RunLetter(k)),
                  Printable(TextAt(runs[k], "source", "unknown source")));
    lists.push_back(&GroupsOf(runs[k]));
    pairs = std::max(pairs, lists.back()->size());
  }
  if (pairs == 0) {
    out += "no summary has a group\n";
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    std::vector<const json*> groups;
    out += Format("\ngroup {}\n", i + 1);
    // Built in the same loop as the name lines but printed after the warnings. Its widths (36 for
    // the label, 10 for a value or difference, 8 for a change) have to match those of the metric
    // rows below.
    std::string head = Format("  {:<36}", "");
    for (std::size_t k = 0; k < lists.size(); ++k) {
      groups.push_back(&GroupAt(*lists[k], i));
      out += Format("  {}: {}\n", RunLetter(k),
                    i < lists[k]->size() ? Printable(GroupName(*groups.back())) : "none");
      head += Format(" {:>10}", RunLetter(k));
      if (k > 0) {
        head += Format(" {:>10} {:>8}", RunLetter(k) + " - A", "change");
      }
    }
    // Each later run is checked against A alone, so if B and C both differ from A there are two
    // warnings, even when B and C agree.
    for (std::size_t k = 1; k < groups.size(); ++k) {
      if (FrameTimeMeasure(*groups[k]) != FrameTimeMeasure(*groups[0])) {
        out += Format("  warning: frame time of A is {}, of {} {}: not one measure\n",
                      FrameTimeMeasure(*groups[0]), RunLetter(k), FrameTimeMeasure(*groups[k]));
      }
    }
    out += head + "\n";
    for (const Metric& m : Metrics()) {
      if (std::none_of(groups.begin(), groups.end(),
                       [&](const json* g) { return HasMetric(*g, m); })) {
        continue;
      }
      const auto base = MetricValue(*groups[0], m);
      out += Format("  {:<36}", MetricLabel(m, *groups[0]));
      for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto v = MetricValue(*groups[k], m);
        out += Format(" {:>10}", FormatValue(v, m.unit));
        if (k > 0) {
          out += Format(" {:>10} {:>8}", FormatDifference(base, v, m.unit), FormatChange(base, v));
        }
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace vek::vekhost
