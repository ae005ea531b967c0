/*
 * Writes the plain-text comparison of runs, with the first one (A) as the baseline that the others
 * are measured against. MatchGroups pairs the groups once; each matched set then becomes a block
 * of names, present modes, warnings and a metric table, and the groups left over are listed at the
 * end. A run is known by its index throughout, which also picks its letter, its label and its
 * place in a matched set.
 */
#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report/comparison.h"
#include "tools/vekhost/report/matching.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost {

using namespace report;

// Uses the same matching as FormatComparison, name pairs included, so the two agree on whether
// there is something to compare.
bool AnyGroupMatches(std::span<const nlohmann::json> runs, const ComparisonOptions& options) {
  return !MatchGroups(runs, options.same_application).matched.empty();
}

std::string FormatComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels,
                             const ComparisonOptions& options) {
  std::string out;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    out += Format("{}: {} ({})\n", RunLetter(k),
                  Printable(k < labels.size() ? labels[k] : RunLetter(k)),
                  Printable(TextAt(runs[k], "source", "unknown source")));
  }
  const GroupMatching matching = MatchGroups(runs, options.same_application);
  bool noted = false;  // a difference was marked within or beyond the noise
  if (matching.matched.empty()) {
    // With no runs at all all_of is true, so an empty input also gets the first message.
    out +=
        std::all_of(runs.begin(), runs.end(), [](const json& run) { return GroupsOf(run).empty(); })
            ? "no summary has a group\n"
            : "no group of the other runs matches a group of A (by application and swap "
              "chain, then by application; --pair A_NAME=B_NAME takes two names as one)\n";
  }
  for (std::size_t i = 0; i < matching.matched.size(); ++i) {
    const MatchedGroup& set = matching.matched[i];
    std::vector<const json*> groups;
    out += Format("\ngroup {}\n", i + 1);
    std::string head = Format("  {:<36}", "");
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const json& list = GroupsOf(runs[k]);
      // A run without a partner passes the list's size, one past its last index, so that groups
      // keeps one entry per run. The address is used until the end of this block, so GroupAt must
      // return a reference that lasts, not one to a temporary.
      groups.push_back(&GroupAt(list, set.group[k].value_or(list.size())));
      out += Format("  {}: {}{}\n", RunLetter(k),
                    set.group[k] ? Printable(GroupName(*groups.back())) : "none",
                    set.by_name[k] ? " (matched by application: another swap chain)" : "");
      head += Format(" {:>10}", RunLetter(k));
      // The widths here must equal those of the metric rows below: A takes 11 characters, each
      // later run 11 + 11 + 9 = 31.
      if (k > 0) {
        head += Format(" {:>10} {:>8}", RunLetter(k) + " - A", "change");
      }
    }
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (const std::string modes = PresentModes(*groups[k]); !modes.empty()) {
        out += Format("  {} present modes: {}\n", RunLetter(k), Printable(modes));
      }
    }
    for (std::size_t k = 1; k < groups.size(); ++k) {
      // Entry 0 needs no such test: a matched set starts from a group of A.
      if (set.group[k] && FrameTimeMeasure(*groups[k]) != FrameTimeMeasure(*groups[0])) {
        out += Format("  warning: frame time of A is {}, of {} {}: not one measure\n",
                      FrameTimeMeasure(*groups[0]), RunLetter(k), FrameTimeMeasure(*groups[k]));
      }
    }
    out += head + "\n";
    for (const Metric& m : Metrics()) {
      if (std::none_of(groups.begin(), groups.end(),
                       [&](const json* g) { return HasMetric(*g, m); })) {
        // One run with the metric is enough for a row; the others still fill their columns, which
        // keeps the table aligned.
        continue;
      }
      const auto base = MetricValue(*groups[0], m);
      out += Format("  {:<36}", MetricLabel(m, *groups[0]));
      for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto v = MetricValue(*groups[k], m);
        out += Format(" {:>10}", FormatValue(v, m.unit));
        if (k > 0) {
          out += Format(" {:>10} {:>8}", FormatDifference(base, v, m.unit), FormatChange(base, v));
          // There are three outcomes: no verdict, which adds nothing, within the noise, or beyond
          // it. Either verdict calls for the explanation at the end.
          if (const auto within = WithinNoise(*groups[0], *groups[k], m)) {
            out += *within ? " (within noise)" : " (beyond noise)";
            noted = true;
          }
        }
      }
      out += "\n";
    }
  }
  if (noted) {
    out +=
        "\nwithin noise: the difference is at most what chance alone gives two runs of one "
        "kind, from each run's 95% interval (a block bootstrap of its frames)\n";
  }
  if (!matching.alone.empty()) {
    out += "\nonly in one run\n";
    // Each entry is a run's index and a group's index in that run.
    for (const auto& [k, g] : matching.alone) {
      out +=
          Format("  {}: {}\n", RunLetter(k), Printable(GroupName(GroupAt(GroupsOf(runs[k]), g))));
    }
  }
  return out;
}

}  // namespace vek::vekhost
