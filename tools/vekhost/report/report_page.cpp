#include <algorithm>
#include <numeric>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/groups.h"
#include "tools/vekhost/report/page.h"
#include "tools/vekhost/report/text.h"

namespace vek::vekhost {
namespace {

using namespace report;

std::string SummaryTable(const json& group) {
  std::string out =
      R"(<table class="summary"><thead><tr><th>measure</th><th>value</th></tr></thead><tbody>)";
  out += '\n';
  for (const Metric& m : Metrics()) {
    if (!HasMetric(group, m)) {
      continue;
    }
    out += Format("<tr><th>{}</th>{}</tr>\n", m.label,
                  ValueCell(MetricValue(group, m), m.unit, MetricKey(m), "run"));
  }
  out += "</tbody></table>\n";
  return out;
}

std::string GroupSection(const json& group, std::size_t i) {
  std::string out = Format(R"(<section class="group" id="group-{}">)", i);
  out += Format("\n<h2>{}</h2>\n", EscapeHtml(GroupName(group)));
  out += FrameTimeKindNote(group);
  out += SummaryTable(group);
  const Series series = SeriesOf(group);
  if (series.frame_time_ms.empty()) {
    out += "<p>No per-frame series in this summary: no curves to draw.</p>\n";
  } else {
    out += Charts(Format("group-{}", i), {RunView{&series, "run", "r0", ""}}, true);
  }
  out += "</section>\n";
  return out;
}

}  // namespace

std::string RenderReport(const json& summary) {
  const std::string source = TextAt(summary, "source", "unknown source");
  std::string out = PageStart(Format("Frame-time report: {}", source));
  out += "<h1>Frame-time report</h1>\n";
  out += Format(R"(<p class="source">source: <span id="source">{}</span>{}</p>)",
                EscapeHtml(source), TimeRangeNote(summary));
  out += '\n';
  const json& groups = GroupsOf(summary);
  if (groups.empty()) {
    out += "<p>The summary has no groups: there were no frames to report.</p>\n";
  }
  const GroupSelection shown = SelectGroups(groups);
  if (groups.size() > 1) {
    out += GroupIndex(groups, shown);
  }
  for (const std::size_t i : shown.full) {
    out += GroupSection(groups[i], i);
  }
  out += OtherGroups(groups, shown);
  out += kPageEnd;
  return out;
}

}  // namespace vek::vekhost
