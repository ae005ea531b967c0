#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/charts.h"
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

std::string GroupIndex(const json& groups) {
  std::string out =
      R"(<table class="groups"><thead><tr><th>group</th><th>frames</th><th>dropped</th><th>average FPS</th><th>1% low, FPS</th></tr></thead><tbody>)";
  out += '\n';
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const json& g = groups[i];
    out += Format(
        R"(<tr><td><a href="#group-{}">{}</a></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>)",
        i, EscapeHtml(GroupName(g)), FormatValue(NumberAt(g, "frames"), Unit::kCount),
        FormatValue(NumberAt(g, "dropped"), Unit::kCount),
        FormatValue(NumberAt(g, "average_fps"), Unit::kFps),
        FormatValue(NumberAt(g, "low_1pct_fps"), Unit::kFps));
    out += '\n';
  }
  out += "</tbody></table>\n";
  return out;
}

// Group `i` of `groups`, or an empty object past their end.
}  // namespace

std::string RenderReport(const json& summary) {
  const std::string source = TextAt(summary, "source", "unknown source");
  std::string out = PageStart(Format("Frame-time report: {}", source));
  out += "<h1>Frame-time report</h1>\n";
  out += Format(R"(<p class="source">source: <span id="source">{}</span></p>)", EscapeHtml(source));
  out += '\n';
  const json& groups = GroupsOf(summary);
  if (groups.empty()) {
    out += "<p>The summary has no groups: there were no frames to report.</p>\n";
  }
  if (groups.size() > 1) {
    out += GroupIndex(groups);
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const json& group = groups[i];
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>{}</h2>\n", EscapeHtml(GroupName(group)));
    out += SummaryTable(group);
    const Series series = SeriesOf(group);
    if (series.frame_time_ms.empty()) {
      out += "<p>No per-frame series in this summary: no curves to draw.</p>\n";
    } else {
      out += Charts(Format("group-{}", i), {RunView{&series, "run", "run", ""}}, true);
    }
    out += "</section>\n";
  }
  out += kPageEnd;
  return out;
}

}  // namespace vek::vekhost
