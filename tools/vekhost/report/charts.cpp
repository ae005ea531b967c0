/*
 * Joins the charts of one group into one piece of HTML: the three charts over time first, then the
 * histogram and the percentile curve. Each chart's id is made from `prefix`, so groups with
 * different prefixes can share a page.
 */
#include "tools/vekhost/report/charts.h"

#include <algorithm>

#include "host/format.h"

namespace vek::vekhost::report {

std::string Charts(std::string_view prefix, const std::vector<RunView>& runs, bool marks) {
  std::string out;
  TimeChartKind frame_time = kFrameTimeChart;
  frame_time.marks = marks;
  out += TimeChart(frame_time, Format("{}-frame-time", prefix), runs);
  out += TimeChart(kDisplayChart, Format("{}-display-interval", prefix), runs);
  out += TimeChart(kLatenessChart, Format("{}-lateness", prefix), runs);
  // The test order matters: decimated_series() is read only once decimated() has said yes. One
  // such run without ranks is enough to add the note.
  if (std::any_of(runs.begin(), runs.end(), [](const RunView& r) {
        return r.series->decimated() && r.series->decimated_series().frame_times.ranks.empty();
      })) {
    out += "<p class=\"note\">The summary holds a decimated series (its groups are longer than "
           "its --series-limit) without the distribution of its frame times: the histogram and "
           "percentile curve are left out for it. The report that analyze or a run writes itself "
           "draws them.</p>\n";
  }
  out += HistogramChart(Format("{}-histogram", prefix), runs);
  out += PercentileChart(Format("{}-percentiles", prefix), runs);
  return out;
}

}  // namespace vek::vekhost::report
