#include "tools/vekhost/report/charts.h"

#include "host/format.h"

namespace vek::vekhost::report {

std::string Charts(std::string_view prefix, const std::vector<RunView>& runs, bool marks) {
  std::string out;
  TimeChartKind frame_time = kFrameTimeChart;
  frame_time.marks = marks;
  out += TimeChart(frame_time, Format("{}-frame-time", prefix), runs);
  out += TimeChart(kDisplayChart, Format("{}-display-interval", prefix), runs);
  out += TimeChart(kLatenessChart, Format("{}-lateness", prefix), runs);
  out += HistogramChart(Format("{}-histogram", prefix), runs);
  out += PercentileChart(Format("{}-percentiles", prefix), runs);
  return out;
}

}  // namespace vek::vekhost::report
