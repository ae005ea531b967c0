/*
 * Renders the comparison of several runs' summaries as one HTML page. MatchGroups pairs the groups
 * once, and its result feeds three parts in turn: the first matches in full with table and charts,
 * the remaining matches as one row each, and last the groups that one run alone has. The first run
 * is the baseline A, against which the tables work out differences and changes. The helpers return
 * finished HTML, or an empty string when their part does not apply, so the caller appends them
 * without a test.
 */
#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/comparison.h"
#include "tools/vekhost/report/groups.h"
#include "tools/vekhost/report/matching.h"
#include "tools/vekhost/report/page.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost {
namespace {

using namespace report;

// A warning when the runs' frame times measure different intervals (a PresentMon 2.x and a v2
// metrics capture of one session): their frame-time rows are not one measure.
std::string KindsDiffer(const std::vector<const json*>& groups) {
  std::string kinds;
  bool differ = false;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (groups[k]->empty()) {
      continue;  // the run has no such group
    }
    // A is the yardstick, so one run that measures another interval than A sets the flag for good,
    // while the loop goes on to name the measure of each run that has the group.
    differ = differ || FrameTimeMeasure(*groups[k]) != FrameTimeMeasure(*groups[0]);
    kinds += Format("{}{}: {}", k == 0 ? "" : ", ", RunLetter(k), FrameTimeMeasure(*groups[k]));
  }
  return differ ? Format(
                      "<p class=\"kind warning\">The runs' frame times measure different "
                      "intervals ({}): their frame-time rows compare two measures.</p>\n",
                      EscapeHtml(kinds))
                : "";
}

// One row per metric. A takes one column and each later run three (value, difference from A,
// change), so the header of three runs has 1 + 1 + 3 + 3 = 8 cells. Header and rows must keep the
// same `k > 0` rule, or the columns shift.
std::string ComparisonTable(const std::vector<const json*>& groups) {
  std::string out = R"(<table class="comparison"><thead><tr><th>measure</th>)";
  for (std::size_t k = 0; k < groups.size(); ++k) {
    out += Format("<th>{}</th>", RunLetter(k));
    if (k > 0) {
      out += Format("<th>{} &minus; A</th><th>change</th>", RunLetter(k));
    }
  }
  out += "</tr></thead><tbody>\n";
  for (const Metric& m : Metrics()) {
    if (std::none_of(groups.begin(), groups.end(),
                     [&](const json* g) { return HasMetric(*g, m); })) {
      continue;
    }
    const std::string key = MetricKey(m);
    const auto base = MetricValue(*groups[0], m);
    out += Format("<tr><th>{}</th>", EscapeHtml(MetricLabel(m, *groups[0])));
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const auto v = MetricValue(*groups[k], m);
      const std::string run = RunId(k);
      out += ValueCell(v, m.unit, key, run);
      if (k > 0) {
        out += Format(R"(<td data-key="{}" data-run="difference-{}">{}</td>)", key, run,
                      FormatDifference(base, v, m.unit));
        // `within` has three states: no verdict leaves out both the attribute and the words, true
        // marks the change as within noise, false as beyond it.
        const auto within = WithinNoise(*groups[0], *groups[k], m);
        out += Format(R"(<td data-key="{}" data-run="change-{}"{}>{}{}</td>)", key, run,
                      within ? Format(R"( data-noise="{}")", *within ? "within" : "beyond") : "",
                      FormatChange(base, v),
                      within ? (*within ? " (within noise)" : " (beyond noise)") : "");
      }
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  return out;
}

// What the changes' marks say, under a table that has them.
std::string NoiseNote(const std::vector<const json*>& groups) {
  for (std::size_t k = 1; k < groups.size(); ++k) {
    for (const Metric& m : Metrics()) {
      // This asks whether there is a verdict, not which one: a change beyond noise needs the
      // explanation too. The loop starts at 1 because A is not compared with itself.
      if (WithinNoise(*groups[0], *groups[k], m)) {
        return "<p class=\"noise-note\">A change marked within noise is at most what chance "
               "alone gives two runs of one kind (from each run's 95% interval, a block "
               "bootstrap of its frames); one marked beyond noise is larger.</p>\n";
      }
    }
  }
  return "";
}

// Matched groups past the ones drawn in full: their frames and average FPS in each run, one row a
// group.
std::string OtherPairs(std::span<const json> runs, const GroupMatching& matching,
                       std::size_t first) {
  // `first` counts from 0 and the heading from 1. If `first` were 5 with 30 matches and a
  // kListedGroups of 20, the heading would read "Groups 6 to 30", the rows would cover indices 5
  // to 24 and the closing line would count 5 more.
  const std::size_t end = matching.matched.size();
  if (first >= end) {
    return "";
  }
  const std::size_t listed_end = std::min(end, first + kListedGroups);
  std::string out = Format(
      "<section class=\"other-groups\" id=\"other-groups\">\n<h2>Groups {} to {}</h2>\n"
      "<table class=\"groups other\"><thead><tr><th>group</th>",
      first + 1, end);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    out += Format("<th>{} frames</th><th>{} average FPS</th>", RunLetter(k), RunLetter(k));
  }
  out += "</tr></thead><tbody>\n";
  for (std::size_t i = first; i < listed_end; ++i) {
    const MatchedGroup& set = matching.matched[i];
    // The row is named after A's group, and set.group[0] is read without a test: a matched set has
    // to hold a group of A.
    out +=
        Format("<tr><td>{}</td>", EscapeHtml(GroupName(GroupAt(GroupsOf(runs[0]), *set.group[0]))));
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const json& list = GroupsOf(runs[k]);
      // For a run without this group the index is one past the end of its list; its two cells are
      // still written, so later runs stay under their own headings.
      const json& g = GroupAt(list, set.group[k].value_or(list.size()));
      out += Format("<td>{}</td><td>{}</td>", FormatValue(NumberAt(g, "frames"), Unit::kCount),
                    FormatValue(NumberAt(g, "average_fps"), Unit::kFps));
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  if (listed_end < end) {
    out += Format("<p>And {} more groups, not listed.</p>\n", end - listed_end);
  }
  out += "</section>\n";
  return out;
}

// The groups that no other run has.
std::string AloneGroups(std::span<const json> runs, const GroupMatching& matching) {
  if (matching.alone.empty()) {
    return "";
  }
  std::string out =
      "<section class=\"alone\" id=\"alone\">\n<h2>Only in one run</h2>\n"
      "<table class=\"groups alone\"><thead><tr><th>run</th><th>group</th><th>frames</th>"
      "<th>average FPS</th></tr></thead><tbody>\n";
  const std::size_t shown = std::min(matching.alone.size(), kListedGroups);
  for (std::size_t i = 0; i < shown; ++i) {
    // Each entry is a pair: the run's index, then the group's index within that run's own list.
    const auto& [k, g] = matching.alone[i];
    const json& group = GroupAt(GroupsOf(runs[k]), g);
    out +=
        Format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", RunLetter(k),
               EscapeHtml(GroupName(group)), FormatValue(NumberAt(group, "frames"), Unit::kCount),
               FormatValue(NumberAt(group, "average_fps"), Unit::kFps));
  }
  out += "</tbody></table>\n";
  if (shown < matching.alone.size()) {
    out += Format("<p>And {} more groups, not listed.</p>\n", matching.alone.size() - shown);
  }
  out += "</section>\n";
  return out;
}

}  // namespace

std::string RenderComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels,
                             const ComparisonOptions& options) {
  std::string title = "Frame-time comparison:";
  std::string sources = R"(<p class="source">)";
  std::vector<std::string> names;  // the runs' file names
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // `labels` may be shorter than `runs`; a run without a label goes by its letter.
    names.push_back(k < labels.size() ? FileName(labels[k]) : RunLetter(k));
    const std::string& label = names.back();
    // The separator depends on the place: two runs read "x and y", three read "x, y and z".
    title += (k == 0 ? " " : k + 1 == runs.size() ? " and " : ", ") + label;
    sources += Format(R"({}<span id="source-{}">{}</span>)", k == 0 ? "" : "<br>", RunId(k),
                      EscapeHtml(Format("{}: {} ({}){}", RunLetter(k), label,
                                        FileName(TextAt(runs[k], "source", "unknown source")),
                                        k == 0 ? ", the baseline" : "")));
  }
  const GroupMatching matching = MatchGroups(runs, options.same_application);
  std::string out = PageStart(title);
  out += "<h1>Frame-time comparison</h1>\n";
  out += sources + "</p>\n";
  // These two messages exclude each other, and neither ends the page: the sections below come out
  // empty by themselves when they have nothing to show, and unmatched groups are still listed.
  if (std::all_of(runs.begin(), runs.end(),
                  [](const json& run) { return GroupsOf(run).empty(); })) {
    out += "<p>No summary has a group: there were no frames to compare.</p>\n";
  } else if (matching.matched.empty()) {
    out +=
        "<p>No group of the other runs matches a group of A, by application and swap chain or "
        "by application: there is nothing to compare.</p>\n";
  }
  // The same `full` is later the start of OtherPairs, so each matched group appears either in full
  // or as a row, never in both.
  const std::size_t full = std::min(matching.matched.size(), kFullGroups);
  for (std::size_t i = 0; i < full; ++i) {
    const MatchedGroup& set = matching.matched[i];
    std::vector<const json*> groups;
    std::string group_names;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const json& list = GroupsOf(runs[k]);
      // The pointers lead into the summaries in `runs`, which therefore have to stay unchanged
      // while the section is built.
      groups.push_back(&GroupAt(list, set.group[k].value_or(list.size())));
      const std::string modes = PresentModes(*groups.back());
      // This string is already HTML with its <br> tags, so the names are escaped here, piece by
      // piece, and the finished string goes into the section as it is.
      group_names += Format("{}{}: {}{}{}", k == 0 ? "" : "<br>", RunLetter(k),
                            set.group[k] ? EscapeHtml(GroupName(*groups.back())) : "none",
                            set.by_name[k] ? " (matched by application: another swap chain)" : "",
                            modes.empty() ? "" : "; present modes: " + EscapeHtml(modes));
    }
    // Ids count from 0 and headings from 1: "Group 1" has the id group-0, and its charts' ids
    // start with group-0 as well.
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>Group {}</h2>\n<p>{}</p>\n", i + 1, group_names);
    out += KindsDiffer(groups);
    out += ComparisonTable(groups);
    out += NoiseNote(groups);
    std::vector<Series> series;
    // Each RunView keeps a pointer to an element of `series`. Without the reserve a later
    // push_back could move the elements and leave the earlier views dangling.
    series.reserve(groups.size());
    std::vector<RunView> views;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      series.push_back(Series::FromGroup(*groups[k]));
      // The label is passed on unescaped, as RunView expects.
      views.push_back(
          RunView{&series.back(), RunId(k), RunClass(k), Format("{}: {}", RunLetter(k), names[k])});
    }
    out += Charts(Format("group-{}", i), views, false);
    out += "</section>\n";
  }
  out += OtherPairs(runs, matching, full);
  out += AloneGroups(runs, matching);
  out += PageEnd();
  return out;
}

}  // namespace vek::vekhost
