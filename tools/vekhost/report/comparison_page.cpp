#include <algorithm>

#include "host/format.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/page.h"
#include "tools/vekhost/report/text.h"

namespace vek::vekhost {

using namespace report;

std::string RenderComparison(const json& a, const json& b, std::string_view label_a,
                             std::string_view label_b) {
  const std::string name_a = Format("A: {} ({})", label_a, TextAt(a, "source", "unknown source"));
  const std::string name_b = Format("B: {} ({})", label_b, TextAt(b, "source", "unknown source"));
  std::string out = PageStart(Format("Frame-time comparison: {} and {}", label_a, label_b));
  out += "<h1>Frame-time comparison</h1>\n";
  out += Format(
      R"(<p class="source"><span id="source-a">{}</span><br><span id="source-b">{}</span></p>)",
      EscapeHtml(name_a), EscapeHtml(name_b));
  out += '\n';
  const json& groups_a = GroupsOf(a);
  const json& groups_b = GroupsOf(b);
  const std::size_t pairs = std::max(groups_a.size(), groups_b.size());
  if (pairs == 0) {
    out += "<p>Neither summary has a group: there were no frames to compare.</p>\n";
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const json& ga = GroupAt(groups_a, i);
    const json& gb = GroupAt(groups_b, i);
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>Group {}</h2>\n<p>A: {}<br>B: {}</p>\n", i + 1,
                  i < groups_a.size() ? EscapeHtml(GroupName(ga)) : "none",
                  i < groups_b.size() ? EscapeHtml(GroupName(gb)) : "none");
    out +=
        R"(<table class="comparison"><thead><tr><th>measure</th><th>A</th><th>B</th><th>B &minus; A</th><th>change</th></tr></thead><tbody>)";
    out += '\n';
    for (const Metric& m : Metrics()) {
      if (!HasMetric(ga, m) && !HasMetric(gb, m)) {
        continue;
      }
      const auto va = MetricValue(ga, m);
      const auto vb = MetricValue(gb, m);
      const std::string key = MetricKey(m);
      out += Format(
          "<tr><th>{}</th>{}{}{}{}</tr>\n", m.label, ValueCell(va, m.unit, key, "a"),
          ValueCell(vb, m.unit, key, "b"),
          Format(R"(<td data-key="{}" data-run="difference">{}</td>)", key,
                 FormatDifference(va, vb, m.unit)),
          Format(R"(<td data-key="{}" data-run="change">{}</td>)", key, FormatChange(va, vb)));
    }
    out += "</tbody></table>\n";
    const Series sa = SeriesOf(ga);
    const Series sb = SeriesOf(gb);
    out += Charts(Format("group-{}", i),
                  {RunView{&sa, "a", "a", "A: " + std::string(label_a)},
                   RunView{&sb, "b", "b", "B: " + std::string(label_b)}},
                  false);
    out += "</section>\n";
  }
  out += kPageEnd;
  return out;
}

}  // namespace vek::vekhost
