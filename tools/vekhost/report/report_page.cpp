/*
 * Builds the HTML page of one summary by appending fragments to a string: head, notes, an index
 * when there is more than one group, the selected groups' sections and then the remaining groups.
 * A section draws from a Series, which views the caller's frames where they are given and reads
 * the summary's JSON otherwise. One budget for zoomable frames is passed by reference from section
 * to section, so sections are built in order of size but stored and written in page order.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/groups.h"
#include "tools/vekhost/report/interactive.h"
#include "tools/vekhost/report/page.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost {
namespace {

using namespace report;

// Rows follow the order of Metrics(); a metric the group lacks gets no row, so tables of two
// groups may differ in length.
std::string SummaryTable(const json& group) {
  std::string out =
      R"(<table class="summary"><thead><tr><th>measure</th><th>value</th></tr></thead><tbody>)";
  out += '\n';
  for (const Metric& m : Metrics()) {
    if (!HasMetric(group, m)) {
      continue;
    }
    out += Format("<tr><th>{}</th>{}</tr>\n", EscapeHtml(MetricLabel(m, group)),
                  ValueCell(MetricValue(group, m), m.unit, MetricKey(m), "run"));
  }
  out += "</tbody></table>\n";
  return out;
}

// `i` is the group's index in the summary, not its place on the page. RunView keeps a pointer to
// `series`, which therefore has to live until the charts are written.
std::string GroupSection(const json& group, std::size_t i, const Series& series,
                         const PageScripts& scripts, std::size_t& budget) {
  std::string out = Format(R"(<section class="group" id="group-{}">)", i);
  out += Format("\n<h2>{}</h2>\n", EscapeHtml(GroupName(group)));
  out += FrameTimeKindNote(group);
  if (const std::string modes = PresentModes(group); !modes.empty()) {
    out += Format("<p class=\"present-modes\">Present modes: {}.</p>\n", EscapeHtml(modes));
  }
  out += SummaryTable(group);
  if (series.empty()) {
    out += "<p>No per-frame series in this summary: no curves to draw.</p>\n";
  } else {
    const std::string id = Format("group-{}", i);
    // The flag rests on an exact match with FrameTimeMeasure's text: rewording it there alone
    // would turn this false without an error.
    const bool cpu_starts = FrameTimeMeasure(group) == "between CPU frame starts";
    out += Charts(id, {RunView{&series, "run", "r0", "", cpu_starts}}, true);
    if (scripts.ok()) {
      out += InteractiveChart(id, series, budget, cpu_starts);
    }
  }
  out += "</section>\n";
  return out;
}

}  // namespace

std::string RenderReport(const json& summary, std::span<const FrameSeries> frames,
                         const ReportOptions& options) {
  // The capture by its file name: the folders it was in are the machine's, not the page's.
  const std::string source = FileName(TextAt(summary, "source", "unknown source"));
  const PageScripts scripts = LoadPageScripts(options.dygraphs_path);
  std::string out = PageStart(Format("Frame-time report: {}", source), &scripts);
  out += "<h1>Frame-time report</h1>\n";
  out += Format(R"(<p class="source">source: <span id="source">{}</span>{}</p>)",
                EscapeHtml(source), TimeRangeNote(options.from_s, options.to_s));
  out += '\n';
  if (!scripts.ok()) {
    out += Format(R"(<p class="note" id="no-zoom">No zoomable charts: {}.</p>)",
                  EscapeHtml(scripts.why_missing));
    out += '\n';
  }
  const json& groups = GroupsOf(summary);
  if (groups.empty()) {
    out += "<p>The summary has no groups: there were no frames to report.</p>\n";
  }
  const GroupSelection shown = SelectGroups(groups);
  if (groups.size() > 1) {
    out += GroupIndex(groups, shown);
  }
  // The largest groups first take the page's budget of frames for zooming.
  std::size_t budget = kFramesBudgetBytes;
  // With frame counts 100, 900 and 900 for groups 0, 1 and 2 the order becomes 1, 2, 0: equal
  // groups keep their page order, and a group without a number counts as 0.
  std::vector<std::size_t> by_size = shown.full;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return NumberAt(groups[a], "frames").value_or(0) > NumberAt(groups[b], "frames").value_or(0);
  });
  std::vector<std::string> sections(shown.full.size());  // in shown.full's order
  for (const std::size_t i : by_size) {
    // Groups past the end of `frames` fall back to their JSON series.
    const Series series =
        i < frames.size() ? Series(frames[i].frames, frames[i].run) : Series::FromGroup(groups[i]);
    // The binary search needs shown.full in ascending order. With {0, 2, 5}, group 5 lands in
    // sections[2].
    const auto at = std::lower_bound(shown.full.begin(), shown.full.end(), i);
    sections[static_cast<std::size_t>(at - shown.full.begin())] =
        GroupSection(groups[i], i, series, scripts, budget);
  }
  for (const std::string& section : sections) {
    out += section;
  }
  out += OtherGroups(groups, shown);
  out += PageEnd(&scripts);
  return out;
}

}  // namespace vek::vekhost
