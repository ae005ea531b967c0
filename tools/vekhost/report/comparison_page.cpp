/*
 * Builds the HTML page that sets several summaries side by side. Groups are paired by their
 * position in each summary, not by name, and the first run is the baseline of each difference. A
 * first pass over the runs collects their group lists and the longest length; the leading
 * positions then get a section with table and charts, and the later ones a row in a closing table.
 * Positions past the end of a shorter list are still looked up with GroupAt, so it has to give a
 * usable reference for them.
 */
#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/comparison.h"
#include "tools/vekhost/report/groups.h"
#include "tools/vekhost/report/page.h"
#include "tools/vekhost/report/text.h"

namespace vek::vekhost {
namespace {

using namespace report;

// A warning when the runs' frame times measure different intervals (a PresentMon 2.x and a v2
// metrics capture of one session): their frame-time rows are not one measure.
std::string KindsDiffer(const std::vector<const json*>& groups) {
  // Collected for each run even while they agree, since the mismatch may come last: if only C
  // differs from A, the warning still names what A, B and C measure.
  std::string kinds;
  bool differ = false;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    differ = differ || FrameTimeMeasure(*groups[k]) != FrameTimeMeasure(*groups[0]);
    kinds += Format("{}{}: {}", k == 0 ? "" : ", ", RunLetter(k), FrameTimeMeasure(*groups[k]));
  }
  return differ ? Format("<p class=\"kind warning\">The runs' frame times measure different "
                         "intervals ({}): their frame-time rows compare two measures.</p>\n",
                         EscapeHtml(kinds))
                : "";
}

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
    // One run with the metric keeps the row; it is dropped only when no run has it.
    if (std::none_of(groups.begin(), groups.end(),
                     [&](const json* g) { return HasMetric(*g, m); })) {
      continue;
    }
    const std::string key = MetricKey(m);
    const auto base = MetricValue(*groups[0], m);
    // The label is worded for A's group, even where another run measures something else;
    // KindsDiffer's warning covers that case.
    out += Format("<tr><th>{}</th>", EscapeHtml(MetricLabel(m, *groups[0])));
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const auto v = MetricValue(*groups[k], m);
      const std::string run = RunId(k);
      out += ValueCell(v, m.unit, key, run);
      // The baseline has one cell and each later run three, in step with the header: three runs
      // make 1 + 1 + 3 + 3 = 8 columns.
      if (k > 0) {
        out += Format(R"(<td data-key="{}" data-run="difference-{}">{}</td>)", key, run,
                      FormatDifference(base, v, m.unit));
        out += Format(R"(<td data-key="{}" data-run="change-{}">{}</td>)", key, run,
                      FormatChange(base, v));
      }
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  return out;
}

// Groups past the ones drawn in full: their frames and average FPS in each run, one row a group.
std::string OtherPairs(const std::vector<const json*>& lists, std::size_t first, std::size_t end) {
  // The caller passes the number of sections drawn as `first`, so the two are equal when each pair
  // already has a section.
  if (first >= end) {
    return "";
  }
  // The heading names the whole range, but the rows stop here. With 10100 pairs and `first` 64,
  // rows 65 to 10064 are written and the closing line counts 36 more.
  const std::size_t listed_end = std::min(end, first + kListedGroups);
  std::string out = Format(
      "<section class=\"other-groups\" id=\"other-groups\">\n<h2>Groups {} to {}</h2>\n"
      "<table class=\"groups other\"><thead><tr><th>group</th>",
      first + 1, end);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    out += Format("<th>{} frames</th><th>{} average FPS</th>", RunLetter(k), RunLetter(k));
  }
  out += "</tr></thead><tbody>\n";
  for (std::size_t i = first; i < listed_end; ++i) {
    out += Format("<tr><td>{}</td>", i + 1);
    for (const json* groups : lists) {
      const json& g = GroupAt(*groups, i);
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

}  // namespace

std::string RenderComparison(std::span<const nlohmann::json> runs,
                             std::span<const std::string> labels) {
  std::string title = "Frame-time comparison:";
  std::string sources = R"(<p class="source">)";
  std::vector<const json*> lists;
  std::size_t pairs = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::string label = k < labels.size() ? labels[k] : RunLetter(k);
    // Two labels join as "x and y", three as "x, y and z". The test for the first comes first, so
    // that a single run does not start with "and".
    title += (k == 0 ? " " : k + 1 == runs.size() ? " and " : ", ") + label;
    sources += Format(R"({}<span id="source-{}">{}</span>)", k == 0 ? "" : "<br>", RunId(k),
                      EscapeHtml(Format("{}: {} ({}){}", RunLetter(k), label,
                                        TextAt(runs[k], "source", "unknown source"),
                                        k == 0 ? ", the baseline" : "")));
    // Addresses are kept, not copies, so the summaries behind `runs` must stay in place until the
    // page is built.
    lists.push_back(&GroupsOf(runs[k]));
    // The longest list decides, so that groups found in only some of the runs appear too.
    pairs = std::max(pairs, lists.back()->size());
  }
  std::string out = PageStart(title);
  out += "<h1>Frame-time comparison</h1>\n";
  out += sources + "</p>\n";
  if (pairs == 0) {
    out += "<p>No summary has a group: there were no frames to compare.</p>\n";
  }
  const std::size_t full = std::min(pairs, kFullGroups);
  for (std::size_t i = 0; i < full; ++i) {
    std::vector<const json*> groups;
    std::string names;
    for (std::size_t k = 0; k < lists.size(); ++k) {
      groups.push_back(&GroupAt(*lists[k], i));
      // Each name is escaped before joining, because the separator is markup and the joined string
      // can no longer be escaped as a whole.
      names += Format("{}{}: {}", k == 0 ? "" : "<br>", RunLetter(k),
                      i < lists[k]->size() ? EscapeHtml(GroupName(*groups.back())) : "none");
    }
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>Group {}</h2>\n<p>{}</p>\n", i + 1, names);
    out += KindsDiffer(groups);
    out += ComparisonTable(groups);
    std::vector<Series> series;
    // Needed for correctness, not just speed: each view holds a pointer into this vector, and a
    // reallocation during the loop would leave the earlier ones dangling.
    series.reserve(groups.size());
    std::vector<RunView> views;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      series.push_back(Series::FromGroup(*groups[k]));
      views.push_back(RunView{&series.back(), RunId(k), RunClass(k),
                              Format("{}: {}", RunLetter(k),
                                     k < labels.size() ? labels[k] : RunLetter(k))});
    }
    out += Charts(Format("group-{}", i), views, false);
    out += "</section>\n";
  }
  // Starts at the first position without a section, so no pair is shown twice or skipped.
  out += OtherPairs(lists, full, pairs);
  out += PageEnd();
  return out;
}

}  // namespace vek::vekhost
