// The frame-time report on hand-made summaries: its tables against the numbers, its curves against
// the series, the marks, what it leaves out, escaping of capture text, the comparison and its
// console table, and reading summary files.
#include "tools/vekhost/report/report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/report/axis.h"
#include "tools/vekhost/report/charts.h"
#include "tools/vekhost/report/groups.h"
#include "tools/vekhost/report/histogram_bins.h"
#include "tools/vekhost/report/interactive.h"
#include "tools/vekhost/report/plot.h"
#include "tools/vekhost/report/time_columns.h"
#include "tools/vekhost/shared/text.h"
#include "tools/vekhost/stats/frame_stats.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Five frames of a run: the third dropped (no display), a vblank without a new frame before the
// fourth, the first without a frame time, the third without a target.
json RunGroup() {
  return {
      {"application", "vekhost"},
      {"process_id", 4242},
      {"swap_chain", "0x1"},
      {"frames", 5},
      {"dropped", 1},
      {"average_fps", 48.484848},
      {"frame_time_ms", {{"p50", 17.0}, {"p95", 33.0}, {"p99", 33.0}, {"max", 33.0}}},
      {"low_1pct_fps", 30.303},
      {"low_0_1pct_fps", 30.303},
      {"p1_fps", 30.303},
      {"display_interval_ms", {{"p50", 17.0}, {"p99", 50.0}, {"max", 50.0}}},
      {"lateness_ms", {{"p50", 0.1}, {"p99", 2.0}, {"max", 2.0}}},
      {"series",
       {{"time_s", {0.0, 0.016, 0.033, 0.066, 0.083}},
        {"frame_time_ms", {nullptr, 16.0, 17.0, 33.0, 17.0}},
        {"dropped", {false, false, true, false, false}},
        {"display_interval_ms", {nullptr, 16.0, nullptr, 50.0, 17.0}},
        {"lateness_ms", {nullptr, 0.1, nullptr, 2.0, 0.2}},
        {"vblanks_without_frame", {0, 0, 0, 1, 0}}}},
  };
}

// A capture's group: no lateness, numbers missing, no display values.
json CaptureGroup() {
  return {
      {"application", "game.exe"},
      {"process_id", 7},
      {"swap_chain", "0xABC"},
      {"frames", 3},
      {"dropped", 0},
      {"average_fps", 62.5},
      {"frame_time_ms", {{"p50", 16.0}, {"p95", 16.0}, {"p99", 16.0}, {"max", 16.0}}},
      {"low_1pct_fps", 62.5},
      {"low_0_1pct_fps", nullptr},
      {"p1_fps", 62.5},
      {"display_interval_ms", {{"p50", nullptr}, {"p99", nullptr}, {"max", nullptr}}},
      {"series",
       {{"time_s", {1.0, 1.016, 1.032}},
        {"frame_time_ms", {nullptr, 16.0, 16.0}},
        {"dropped", {false, false, false}},
        {"display_interval_ms", {nullptr, nullptr, nullptr}}}},
  };
}

json Summary(std::vector<json> groups, std::string source = "vekhost run") {
  return {{"source", source}, {"groups", groups}};
}

// The report as the page holds it without the zoomable chart (dygraphs not found).
std::string Report(const json& summary) {
  ReportOptions options;
  options.dygraphs_path = "/nonexistent/dygraph.min.js";
  return RenderReport(summary, {}, options);
}

// The comparison page and console table of `runs`, labelled `labels`.
std::string Comparison(std::vector<json> runs, std::vector<std::string> labels = {}) {
  return RenderComparison(runs, labels);
}
std::string ComparisonText(std::vector<json> runs, std::vector<std::string> labels = {}) {
  return FormatComparison(runs, labels);
}

// The text of the table cell for `key` of `run` ("run", "a", "b", "difference", "change").
std::string Cell(const std::string& html, const std::string& key, const std::string& run) {
  const std::regex cell("<td data-key=\"" + std::regex_replace(key, std::regex("\\."), "\\.") +
                        "\" data-run=\"" + run + "\"[^>]*>([^<]*)</td>");
  std::smatch m;
  return std::regex_search(html, m, cell) ? m[1].str() : "(no cell)";
}

// The d attribute of every curve of `series` drawn for `run`, in page order. (Found without
// std::regex, whose matching recurses once a character: a long path would overflow the stack.)
std::vector<std::string> Curves(const std::string& html, const std::string& series,
                                const std::string& run, const std::string& kind = "curve") {
  const std::string tail = "\" data-series=\"" + series + "\" data-run=\"" + run + "\" d=\"";
  const std::string start = "<path class=\"" + kind + " ";
  std::vector<std::string> out;
  for (auto at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
    const auto attributes = html.find(tail, at);
    if (attributes == std::string::npos || html.find('>', at) < attributes ||
        html.find('"', at + start.size()) != attributes) {
      continue;
    }
    const auto d = attributes + tail.size();
    out.push_back(html.substr(d, html.find('"', d) - d));
  }
  return out;
}

struct PathPoint {
  char command;
  double x;
  double y;
};

std::vector<PathPoint> Points(const std::string& d) {
  std::vector<PathPoint> out;
  std::istringstream in(d);
  char command = 0, comma = 0;
  double x = 0, y = 0;
  while (in >> command >> x >> comma >> y) {
    out.push_back({command, x, y});
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The part of the page from the chart `name` of group `group` to its end.
std::string Chart(const std::string& html, const std::string& name, int group = 0) {
  const std::string start = "id=\"group-" + std::to_string(group) + "-" + name + "\" data-chart=\"";
  const auto at = html.find(start);
  if (at == std::string::npos) {
    return "";
  }
  return html.substr(at, html.find("</figure>", at) - at);
}

std::vector<std::string> Sections(const std::string& html) {
  std::vector<std::string> out;
  for (auto at = html.find("<section"); at != std::string::npos;) {
    const auto end = html.find("</section>", at);
    out.push_back(html.substr(at, end - at));
    at = html.find("<section", end);
  }
  return out;
}

TEST(ReportTest, TableHoldsEveryNumberOfTheSummary) {
  const std::vector<std::string> sections = Sections(Report(Summary({RunGroup(), CaptureGroup()})));
  ASSERT_EQ(sections.size(), 2u);
  const struct {
    int group;
    const char* key;
    const char* want;
  } cases[] = {
      {0, "frames", "5"},
      {0, "dropped", "1"},
      {0, "average_fps", "48.5"},
      {0, "frame_time_ms.p50", "17.000"},
      {0, "frame_time_ms.p95", "33.000"},
      {0, "frame_time_ms.p99", "33.000"},
      {0, "frame_time_ms.max", "33.000"},
      {0, "low_1pct_fps", "30.3"},
      {0, "low_0_1pct_fps", "30.3"},
      {0, "p1_fps", "30.3"},
      {0, "display_interval_ms.p50", "17.000"},
      {0, "display_interval_ms.p99", "50.000"},
      {0, "display_interval_ms.max", "50.000"},
      {0, "lateness_ms.p50", "0.100"},
      {0, "lateness_ms.p99", "2.000"},
      {0, "lateness_ms.max", "2.000"},
      {1, "frames", "3"},
      {1, "average_fps", "62.5"},
      {1, "low_0_1pct_fps", "n/a"},
      {1, "display_interval_ms.p99", "n/a"},
      {1, "lateness_ms.p50", "(no cell)"},  // a capture has no pacing target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Cell(sections[c.group], c.key, "run"), c.want);
  }
  EXPECT_THAT(sections[1], HasSubstr("<h2>game.exe, process 7, swap chain 0xABC</h2>"));
  EXPECT_THAT(sections[1], HasSubstr(R"(data-key="low_0_1pct_fps" data-run="run" class="na")"));
}

TEST(ReportTest, GroupIndexListsEveryGroupOfSeveral) {
  const std::string two = Report(Summary({RunGroup(), CaptureGroup()}));
  EXPECT_THAT(two, ContainsRegex("href=\"#group-0\">vekhost, process 4242, swap chain 0x1</a>"));
  // Its frames, dropped frames, average FPS and 1% low.
  EXPECT_THAT(two, HasSubstr("href=\"#group-1\">game.exe, process 7, swap chain "
                             "0xABC</a></td><td>3</td><td>0</td><td>62.5</td><td>62.5</td></tr>"));
  EXPECT_THAT(two,
              HasSubstr("swap chain 0x1</a></td><td>5</td><td>1</td><td>48.5</td><td>30.3</td>"));
  EXPECT_THAT(Report(Summary({RunGroup()})), Not(HasSubstr("href=\"#group-")));
}

TEST(ReportTest, CurvesHaveOnePointPerFrameWithAValue) {
  const std::string html = Report(Summary({RunGroup()}));
  const struct {
    const char* series;
    std::vector<double> values;  // the frames' values that have one, in order
    std::size_t pieces;          // a frame without a value breaks the curve
  } cases[] = {
      {"frame_time_ms", {16.0, 17.0, 33.0, 17.0}, 1},
      {"display_interval_ms", {16.0, 50.0, 17.0}, 2},
      {"lateness_ms", {0.1, 2.0, 0.2}, 2},
      {"frame_time_percentile", {16.0, 17.0, 17.0, 33.0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series);
    const std::vector<std::string> curves = Curves(html, c.series, "run");
    ASSERT_EQ(curves.size(), 1u);
    const std::vector<PathPoint> points = Points(curves[0]);
    ASSERT_EQ(points.size(), c.values.size());
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      pieces += points[i].command == 'M';
      if (i > 0) {
        // Time (or percentile) runs left to right.
        EXPECT_GT(points[i].x, points[i - 1].x) << i;
      }
      for (std::size_t j = 0; j < points.size(); ++j) {
        // A larger value is drawn higher, an equal one as high.
        if (c.values[i] > c.values[j]) {
          EXPECT_LT(points[i].y, points[j].y) << i << " " << j;
        } else if (c.values[i] == c.values[j]) {
          EXPECT_NEAR(points[i].y, points[j].y, 0.01) << i << " " << j;
        }
      }
    }
    EXPECT_EQ(pieces, c.pieces);
  }
  // The percentile axis is logarithmic in the share of frames at least as slow: the frame of rank
  // r of n at log10(n / (n - r + 1)), one decade of the axis across the plot for four frames.
  const std::regex frame(R"re(<rect class="frame" x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, frame));
  const std::vector<PathPoint> ranks = Points(Curves(html, "frame_time_percentile", "run").at(0));
  ASSERT_EQ(ranks.size(), 4u);
  for (std::size_t r = 1; r <= 4; ++r) {
    EXPECT_NEAR(ranks[r - 1].x, std::stod(m[1]) + std::stod(m[2]) * std::log10(4.0 / (5.0 - r)),
                0.01)
        << r;
  }
  EXPECT_THAT(Chart(html, "percentiles"), HasSubstr(">90</text>"));
  // The frame times on a logarithmic axis: 16 to 33 ms log(33/16) / log(17/16) times as far
  // as 16 to 17 ms; ticks at 10, 20 and 50.
  EXPECT_NEAR((ranks[0].y - ranks[3].y) / (ranks[0].y - ranks[1].y),
              std::log(33.0 / 16.0) / std::log(17.0 / 16.0), 0.05);
  for (const char* tick : {">10</text>", ">20</text>", ">50</text>"}) {
    EXPECT_THAT(Chart(html, "percentiles"), HasSubstr(tick));
  }
}

// The rug bars of `css_class` in `chart`: x, width and the count of each.
std::vector<std::vector<double>> Rugs(const std::string& chart, const std::string& css_class) {
  const std::regex rug(
      "<rect class=\"rug " + css_class +
      R"re(" data-count="([0-9]+)" x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
  std::vector<std::vector<double>> out;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), rug);
       it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[1])});
  }
  return out;
}

TEST(ReportTest, CountsDroppedFramesAndVblanksWithoutAFramePerColumn) {
  json group = RunGroup();
  group["series"]["vblanks_without_frame"] = {0, 2, 0, 1, 0};
  const std::string chart = Chart(Report(Summary({group})), "frame-time");
  ASSERT_FALSE(chart.empty());
  const std::vector<PathPoint> points = Points(Curves(chart, "frame_time_ms", "run").at(0));
  ASSERT_EQ(points.size(), 4u);

  // One bar a column with vblanks missed, under its frame, the count in it and in the legend.
  const auto missed = Rugs(chart, "vblank-miss");
  ASSERT_EQ(missed.size(), 2u);
  const struct {
    std::size_t point;  // the curve's point of the frame
    double count;
  } want[] = {{0, 2}, {2, 1}};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(missed[k][0], points[want[k].point].x + 0.01);
    EXPECT_GE(missed[k][0] + missed[k][1], points[want[k].point].x - 0.01);
    EXPECT_EQ(missed[k][2], want[k].count);
  }
  EXPECT_THAT(chart, HasSubstr("2 guest vblank(s) without a new frame from 0.016 to 0.016 s"));
  EXPECT_THAT(chart, HasSubstr("guest vblanks without a new frame (3 in all)"));

  // The dropped frame (the third, 0.033 s, 17 ms) under its point of the curve.
  const auto dropped = Rugs(chart, "dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_LE(dropped[0][0], points[1].x + 0.01);
  EXPECT_GE(dropped[0][0] + dropped[0][1], points[1].x - 0.01);
  EXPECT_EQ(dropped[0][2], 1);
  EXPECT_THAT(chart, HasSubstr("dropped frames (1 in all)"));

  // The other charts carry no marks.
  EXPECT_THAT(Chart(Report(Summary({group})), "lateness"), Not(HasSubstr("rug")));
}

// A long capture: each time chart draws a point a column (the band's and the median's), the
// percentile curve a bounded number, the histogram every frame; a page of a million frames stays
// within 3 MB with every frame held for zooming.
TEST(ReportTest, ALongCaptureDrawsAPointAColumnAndHoldsEveryFrameForZooming) {
  FrameSeries series;
  series.application = "long.exe";
  constexpr std::size_t kFrames = 1'000'000;
  double t = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    FrameSample f;
    f.frame_time_ms = i % 1000 == 999 ? 50.0 : 16.0 + static_cast<double>(i % 7) * 0.1;
    t += *f.frame_time_ms / 1000;
    f.time_s = t;
    f.dropped = i % 5000 == 0;
    if (!f.dropped) {
      f.display_interval_ms = 16.7;
    }
    series.Add(f);
  }
  json group = CaptureGroup();
  group["frames"] = kFrames;
  group.erase("series");
  const std::string html = RenderReport(Summary({group}), std::span(&series, 1));
  EXPECT_LE(html.size(), 3'000'000u);
  for (const char* name : {"frame_time_ms", "display_interval_ms"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> medians = Curves(html, name, "run");
    ASSERT_EQ(medians.size(), 1u);
    EXPECT_LE(Points(medians[0]).size(), report::kTimeColumns);
    EXPECT_GT(Points(medians[0]).size(), report::kTimeColumns / 2);
  }
  EXPECT_EQ(Points(Curves(html, "frame_time_percentile", "run").at(0)).size(),
            DistributionRanks(kFrames).size());
  EXPECT_LE(DistributionRanks(kFrames).size(), report::kPercentilePoints);
  // Every spike stays: the band reaches 50 ms in the chart's scale, the histogram counts them.
  EXPECT_THAT(Chart(html, "histogram"), HasSubstr("ms: 1000 frames (0.10%)"));
  const auto dropped = Rugs(Chart(html, "frame-time"), "dropped");
  double counted = 0;
  for (const auto& bar : dropped) {
    counted += bar[2];
  }
  EXPECT_EQ(counted, kFrames / 5000);
  if (html.find("id=\"no-zoom\"") == std::string::npos) {
    EXPECT_THAT(html, HasSubstr("{\"frames\":1000000,\"codes\":\""));
  }
}

// A v2 metrics group's frame time runs from its frame's CPU start to the next one's: its zoomable
// chart sums each frame time into the next frame's time, as a group's between presents sums it into
// its own, and neither needs an exact time at more than a few frames.
TEST(ReportTest, ZoomableChartOfEitherFrameTimeKind) {
  for (const bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "between CPU starts" : "between presents");
    FrameSeries series;
    series.frame_time_kind =
        forward ? FrameTimeKind::kBetweenCpuStarts : FrameTimeKind::kBetweenPresents;
    double t = 0;
    for (std::size_t i = 0; i < 2000; ++i) {
      FrameSample f;
      f.frame_time_ms = 10.0 + static_cast<double>(i * 7 % 11);
      if (!forward) t += *f.frame_time_ms / 1000;
      f.time_s = t;
      if (forward) t += *f.frame_time_ms / 1000;
      series.Add(f);
    }
    json group = CaptureGroup();
    group["frames"] = 2000;
    group["frame_time_kind"] = forward ? "between_cpu_starts" : "between_presents";
    group.erase("series");
    const std::string html = RenderReport(Summary({group}), std::span(&series, 1));
    if (html.find("id=\"no-zoom\"") != std::string::npos) {
      GTEST_SKIP() << "no zoomable charts in this build or without dygraphs";
    }
    EXPECT_EQ(html.find("do not follow its frame times"), std::string::npos);
    const auto at = html.find("\"anchors\":[");
    ASSERT_NE(at, std::string::npos);
    const std::string anchors = html.substr(at, html.find(']', at) - at);
    EXPECT_LT(Count(anchors, ","), 2u * 2000 / 20);  // an exact time at most every 20th frame
    EXPECT_EQ(html.find("\"forward\":true") != std::string::npos, forward);
  }
}

// The frame-time code of the zoomable chart: 0.34% apart from 0.01 ms to 10 s, none as 0.
TEST(ReportTest, ZoomCodesHoldAFrameTimeWithinAThirdOfAPercent) {
  for (const double ms : {0.0101, 0.5, 3.4, 16.6667, 33.3, 250.0, 9999.0}) {
    SCOPED_TRACE(ms);
    const unsigned code = report::FrameTimeCode(ms);
    EXPECT_NEAR(report::FrameTimeOfCode(code) / ms, 1.0, 0.0017);
  }
  EXPECT_EQ(report::FrameTimeCode(NAN), 0u);
  EXPECT_TRUE(std::isnan(report::FrameTimeOfCode(0)));
  EXPECT_EQ(report::FrameTimeCode(-3), 1u);
  EXPECT_EQ(report::FrameTimeCode(1e15), 4095u);
}

TEST(ReportTest, DrawsOnlyWhatTheSeriesHold) {
  json no_series = CaptureGroup();
  no_series.erase("series");
  const std::string html = Report(Summary({RunGroup(), CaptureGroup(), no_series}));
  const struct {
    int group;
    const char* chart;
    bool drawn;
  } cases[] = {
      {0, "frame-time", true},        {0, "display-interval", true}, {0, "lateness", true},
      {0, "histogram", true},         {0, "percentiles", true},      {1, "frame-time", true},
      {1, "display-interval", false},  // every value null
      {1, "lateness", false},          // none in a capture
      {1, "histogram", true},         {2, "frame-time", false},      {2, "histogram", false},
      {2, "percentiles", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << " " << c.chart);
    EXPECT_EQ(!Chart(html, c.chart, c.group).empty(), c.drawn);
  }
  EXPECT_THAT(Sections(html).at(2), HasSubstr("No per-frame series in this summary"));
  EXPECT_THAT(Report(Summary({})), HasSubstr("The summary has no groups"));
  // Whatever the document holds, the page is made.
  for (const json& odd : {json(nullptr), json::array(), json{{"groups", 3}},
                          json{{"groups", {{{"frames", "x"}, {"series", {{"time_s", 1}}}}}}}}) {
    EXPECT_THAT(Report(odd), HasSubstr("</html>"));
  }
}

TEST(ReportTest, HistogramCountsEveryFrameTimeOnce) {
  json group = RunGroup();
  group["series"]["frame_time_ms"] = {nullptr, 16.0, 16.4, 33.0, 16.1};
  const std::string chart = Chart(Report(Summary({group})), "histogram");
  const std::regex bar(
      R"re(<title>([0-9.]+) to ([0-9.]+) ms: ([0-9]+) frames \(([0-9.]+)%\)</title>)re");
  std::vector<std::vector<double>> bars;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), bar);
       it != std::sregex_iterator(); ++it) {
    bars.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  // 16.0, 16.1 and 16.4 share a bin of the round width; 33.0 is alone.
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_LE(bars[0][0], 16.0);
  EXPECT_GT(bars[0][1], 16.4);
  EXPECT_EQ(bars[0][2], 3);
  EXPECT_EQ(bars[0][3], 75.0);
  EXPECT_LE(bars[1][0], 33.0);
  EXPECT_GT(bars[1][1], 33.0);
  EXPECT_EQ(bars[1][2], 1);
  // The taller bar is the one with more frames.
  const std::regex height(R"re(<rect class="bar r0" data-run="run" [^>]*height="([0-9.]+)")re");
  std::vector<double> heights;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), height);
       it != std::sregex_iterator(); ++it) {
    heights.push_back(std::stod((*it)[1]));
  }
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_NEAR(heights[0], 3 * heights[1], 1.0);
}

// Every value in exactly its own bin: the bin's range holds it, the lowest is in the first bin and
// the highest in the last, whatever the rounding of the width (3.4 / 0.2 rounds to 17.000000004).
TEST(HistogramBinsTest, EveryValueLandsInTheBinThatHoldsIt) {
  const std::vector<std::vector<double>> cases = {
      {3.4, 5.0, 8.79},  {16.0, 16.1, 16.4, 33.0}, {0.1, 0.3, 0.7},      {8.0, 8.0, 8.0},
      {-2.5, 0.0, 1e-9}, {1e15, 1e15 - 1, 0.0},    {1e15, 1e15 + 0.125},  // a fine span at a
                                                                          // magnitude where the
                                                                          // width must stay coarse
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(::testing::PrintToString(values));
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const report::HistogramBins bins(*lo, *hi, 40, 200);
    ASSERT_GE(bins.count(), 1u);
    ASSERT_LE(bins.count(), 200u);
    EXPECT_EQ(bins.Of(*lo), 0u);
    EXPECT_EQ(bins.Of(*hi), bins.count() - 1);
    for (const double v : values) {
      const std::size_t b = bins.Of(v);
      const double slop = std::max(std::fabs(v), 1.0) * 1e-12;
      EXPECT_LE(bins.Start(b), v + slop) << v;
      EXPECT_GT(bins.Start(b) + bins.width(), v - slop) << v;
    }
  }
  // Out of range and not a number: clamped, never cast.
  const report::HistogramBins bins(1.0, 2.0, 40, 200);
  EXPECT_EQ(bins.Of(-1e300), 0u);
  EXPECT_EQ(bins.Of(1e300), bins.count() - 1);
  EXPECT_EQ(bins.Of(NAN), 0u);
  EXPECT_EQ(report::HistogramBins(0.0, INFINITY, 40, 200).count(), 1u);
}

TEST(ReportTest, HistogramFilesTheFastestFrameInTheFirstBin) {
  json group = CaptureGroup();
  group["series"]["frame_time_ms"] = {3.4, 5.0, 8.79};
  const std::string chart = Chart(Report(Summary({group})), "histogram");
  EXPECT_THAT(chart, HasSubstr("3.40 to 3.60 ms: 1 frames"));
  EXPECT_THAT(chart, HasSubstr("8.60 to 8.80 ms: 1 frames"));
}

// Numbers near the largest double: refused by the shape check with the place named; drawn at the
// report's bound when they come unchecked (a run's or a capture's own summary).
TEST(ReportTest, NumbersNearTheLargestDoubleAreRefusedOrDrawnAtTheBound) {
  json group = RunGroup();
  group["series"]["frame_time_ms"] = {nullptr, 1.7e308, -1.7e308, 16.0, 17.0};
  group["series"]["time_s"] = {0.0, 1.7e308, 0.033, -1.7e308, 0.083};
  group["series"]["lateness_ms"] = {nullptr, 1.7e308, nullptr, -1.7e308, 0.2};
  group["series"]["vblanks_without_frame"] = {0, 0, 0, 9223372036854775807LL, 0};
  group["frame_time_ms"]["max"] = 1.7e308;
  const json summary = Summary({group});
  EXPECT_THAT(SummaryShapeError(summary),
              HasSubstr("frame_time_ms.max is 1.7e+308, beyond the 1e+15 a frame summary's numbers "
                        "stay within"));
  json series_only = Summary({RunGroup()});
  series_only["groups"][0]["series"]["time_s"][2] = -1.7e308;
  EXPECT_THAT(SummaryShapeError(series_only), HasSubstr("groups[0].series.time_s[2] is -1.7e+308"));
  const std::string html = Report(summary);
  for (const char* chart : {"frame-time", "lateness", "histogram", "percentiles"}) {
    EXPECT_THAT(Chart(html, chart), HasSubstr("</svg>")) << chart;
  }
  EXPECT_THAT(html, Not(HasSubstr("nan")));
  EXPECT_THAT(html, Not(HasSubstr("inf")));
}

TEST(ReportTest, ManyGroupsDrawTheLargestInFullAndListTheRest) {
  std::vector<json> groups;
  const std::size_t n = report::kFullGroups + report::kListedGroups + 5;
  for (std::size_t i = 0; i < n; ++i) {
    json g = CaptureGroup();
    g["application"] = "app" + std::to_string(i);
    // The largest groups are spread through the summary: every 100th from the start on.
    g["frames"] = i % 100 == 0 ? 1000 + static_cast<int>(i) : 1;
    if (i % 100 != 0) {
      g.erase("series");
    }
    groups.push_back(std::move(g));
  }
  const std::string html = Report(Summary(groups));
  const std::vector<std::string> sections = Sections(html);
  ASSERT_EQ(sections.size(), report::kFullGroups + 1);  // and the table of the others
  // The largest are the later ones of every 100th; in summary order, each index kept in its id.
  const std::size_t large = (n - 1) / 100 + 1;
  for (std::size_t k = 0; k < report::kFullGroups; ++k) {
    const std::string id = "id=\"group-" + std::to_string((large - report::kFullGroups + k) * 100);
    EXPECT_TRUE(sections[k].starts_with("<section class=\"group\" " + id)) << k;
  }
  EXPECT_THAT(sections.back(),
              HasSubstr("<h2>" + std::to_string(n - report::kFullGroups) + " other groups</h2>"));
  EXPECT_EQ(Count(sections.back(), "<tr><td>app"), report::kListedGroups);
  EXPECT_THAT(sections.back(), HasSubstr("And 5 more groups of 5 frames in all, not listed."));
  EXPECT_EQ(Count(html, "href=\"#group-"), report::kFullGroups);
  // Bounded: about a kilobyte a group drawn in full, a hundred bytes a group listed.
  EXPECT_LT(html.size(), report::kFullGroups * 40000 + report::kListedGroups * 200);
}

TEST(ReportTest, ControlBytesAndBrokenUtf8ReachThePageReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string html;
    std::string terminal;
  } cases[] = {
      {std::string("a\0b", 3), "a" + fffd + "b", "a\\x00b"},
      {"bell\x07", "bell" + fffd, "bell\\x07"},
      {"tab\tnl\n", "tab\tnl\n", "tab\\x09nl\\x0a"},
      {"del\x7F", "del" + fffd, "del\\x7f"},
      {"csi\xC2\x9B"
       "2J",
       "csi" + fffd + "2J", "csi\\x9b2J"},  // C1: a terminal's CSI
      {"cut\xC3", "cut" + fffd, "cut\\xc3"},
      {"lone\x80!", "lone" + fffd + "!", "lone\\x80!"},
      {"overlong\xC0\xAF", "overlong" + fffd + fffd, "overlong\\xc0\\xaf"},
      {"surrogate\xED\xA0\x80", "surrogate" + fffd + fffd + fffd, "surrogate\\xed\\xa0\\x80"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(EscapeHtml(c.text), c.html);
    EXPECT_EQ(Printable(c.text), c.terminal);
  }
  json group = CaptureGroup();
  group["application"] = std::string("ga\0me\x01\xFF", 7);
  EXPECT_THAT(Report(Summary({group})), HasSubstr("<h2>ga" + fffd + "me" + fffd + fffd));
}

// Text from a capture, as it could be written to attack the page or the terminal.
constexpr const char* kHostile = "<script>alert(1)</script><img src=x onerror=alert(2)>\"'&\x1b[2J";
constexpr const char* kEscaped =
    "&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;&quot;&#39;&amp;";

TEST(ReportTest, EscapesEveryTextFromACapture) {
  json group = CaptureGroup();
  group["application"] = kHostile;
  group["swap_chain"] = kHostile;
  group["process_id"] = nullptr;
  group["present_modes"] = {{{"mode", kHostile}, {"frames", 3}}};
  const json summary = Summary({group, group}, kHostile);
  EXPECT_THAT(Report(summary),
              HasSubstr(std::string("Present modes: ") + kEscaped + "\xEF\xBF\xBD[2J (3 frames)"));
  for (const std::string& html :
       {Report(summary), Comparison({summary, summary}, {kHostile, kHostile})}) {
    EXPECT_THAT(html, Not(HasSubstr("<script"))) << html;
    EXPECT_THAT(html, Not(HasSubstr("<img")));
    EXPECT_THAT(html, Not(HasSubstr("\"'&\x1b")));
    // Each use, escaped: the page title, the source, and per group its heading (plus the index
    // of groups in a report, the legends in a comparison).
    EXPECT_GE(Count(html, kEscaped), 6u);
    EXPECT_EQ(Count(html, "alert(1)"), Count(html, kEscaped));
  }
  const std::string text = ComparisonText({summary, summary}, {kHostile, kHostile});
  EXPECT_THAT(text, Not(HasSubstr("\x1b")));
  EXPECT_THAT(text, HasSubstr("&\\x1b[2J"));
  EXPECT_THAT(text, HasSubstr("  A present modes: <script>"));
}

TEST(ReportTest, FetchesNothingAndRunsOnlyItsOwnScripts) {
  const json summary = Summary({RunGroup(), CaptureGroup()});
  for (const std::string& html : {Report(summary), Comparison({summary, summary})}) {
    EXPECT_THAT(html, HasSubstr("Content-Security-Policy\" content=\"default-src 'none'; style-src "
                                "'unsafe-inline'\">"));
    for (const char* fetch : {"<script", "src=", "<link", "url(", "@import", "<iframe"}) {
      EXPECT_THAT(html, Not(HasSubstr(fetch))) << fetch;
    }
    // The only address is the SVG namespace's; the only links go within the page.
    EXPECT_EQ(Count(html, "http"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\"") + 1);
    EXPECT_EQ(Count(html, "href="), Count(html, "href=\"#group-"));
  }
#if VEK_REPORT_HAS_NETTLE
  EXPECT_THAT(Report(summary), HasSubstr("No zoomable charts: dygraphs is not installed "
                                         "(/nonexistent/dygraph.min.js cannot be read"));
#else
  EXPECT_THAT(Report(summary), HasSubstr("No zoomable charts: this build has no SHA-256"));
#endif

  // With a library: it and the page's own script inline, allowed by their hashes, nothing else.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("vek_report_scripts_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "dygraph.min.js")
      << "window.Dygraph = function () {};\n//# sourceMappingURL=dygraph.min.js.map";
  ReportOptions options;
  options.dygraphs_path = (dir / "dygraph.min.js").string();
  const std::string html = RenderReport(summary, {}, options);
  std::filesystem::remove_all(dir);
#if !VEK_REPORT_HAS_NETTLE
  EXPECT_THAT(html, HasSubstr("this build has no SHA-256"));
  return;  // a build without nettle: the page above, with its note
#endif
  EXPECT_TRUE(std::regex_search(
      html, std::regex("content=\"default-src 'none'; style-src 'unsafe-inline'; script-src "
                       "'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='\">")));
  EXPECT_EQ(Count(html, "<script>"), 2u);
  EXPECT_THAT(html, HasSubstr("<script>window.Dygraph = function () {};\n</script>"));
  EXPECT_THAT(html, Not(HasSubstr("sourceMappingURL")));
  // Every group with frames has its data block and the element to draw into.
  EXPECT_EQ(Count(html, "<script type=\"application/json\" class=\"frames\""), 2u);
  EXPECT_THAT(html, HasSubstr("<div class=\"dygraph\" id=\"group-1-zoom\"></div>"));
  EXPECT_EQ(Count(html, "src="), 0u);
}

TEST(CompareTest, ShowsBothNumbersTheirDifferenceAndBothCurves) {
  json b = RunGroup();
  b["frames"] = 4;
  b["frame_time_ms"]["p95"] = 34.65;
  b["average_fps"] = nullptr;
  b["series"]["frame_time_ms"] = {nullptr, 17.0, 17.0, 17.0};
  b["series"]["time_s"] = {0.0, 0.017, 0.034, 0.051};
  const std::string html =
      Comparison({Summary({RunGroup(), CaptureGroup()}), Summary({b})}, {"a.json", "b.json"});
  const struct {
    const char* key;
    const char* a;
    const char* b;
    const char* difference;
    const char* change;
  } cases[] = {
      {"frames", "5", "4", "-1", "-20.0%"},
      {"frame_time_ms.p95", "33.000", "34.650", "+1.650", "+5.0%"},
      {"frame_time_ms.p50", "17.000", "17.000", "+0.000", "+0.0%"},
      {"average_fps", "48.5", "n/a", "n/a", "n/a"},
      {"lateness_ms.max", "2.000", "2.000", "+0.000", "+0.0%"},
  };
  const std::vector<std::string> sections = Sections(html);
  ASSERT_EQ(sections.size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Cell(sections[0], c.key, "a"), c.a);
    EXPECT_EQ(Cell(sections[0], c.key, "b"), c.b);
    EXPECT_EQ(Cell(sections[0], c.key, "difference-b"), c.difference);
    EXPECT_EQ(Cell(sections[0], c.key, "change-b"), c.change);
  }
  // A group that no other run has is listed as such, with nothing to compare it with.
  EXPECT_THAT(sections[1], HasSubstr("Only in one run"));
  EXPECT_THAT(sections[1], HasSubstr("<td>A</td><td>game.exe, process 7, swap chain 0xABC</td>"));
  EXPECT_EQ(Cell(sections[1], "frames", "b"), "(no cell)");

  // Both runs on each plot, one point per frame each.
  const std::string chart = Chart(html, "frame-time");
  EXPECT_EQ(Points(Curves(chart, "frame_time_ms", "a").at(0)).size(), 4u);
  EXPECT_EQ(Points(Curves(chart, "frame_time_ms", "b").at(0)).size(), 3u);
  EXPECT_EQ(Points(Curves(html, "frame_time_percentile", "b").at(0)).size(), 3u);
  EXPECT_THAT(chart, HasSubstr("A: a.json"));
  EXPECT_THAT(chart, HasSubstr("B: b.json"));
  EXPECT_THAT(Chart(html, "histogram"), HasSubstr("data-run=\"b\""));
}

// Groups match by application (either case) and swap chain (1.x's and 2.x's spellings of one
// address alike), whatever their order; what is left pairs by application alone, most frames
// first; --pair takes two names as one; a group no other run has is listed alone.
TEST(CompareTest, MatchesGroupsByApplicationAndSwapChainNotByOrder) {
  const auto group = [](const char* application, const char* swap_chain, int frames) {
    json g = CaptureGroup();
    g["application"] = application;
    g["swap_chain"] = swap_chain;
    g["frames"] = frames;
    return g;
  };
  const struct {
    const char* name;
    std::vector<json> a, b;
    std::vector<std::pair<std::string, std::string>> same;
    // Per matched group: A's frames, B's frames (0: none); then the groups alone, as "A: name".
    std::vector<std::pair<int, int>> matched;
    std::vector<std::string> alone;
  } cases[] = {
      {"another order, another spelling",
       {group("dwm.exe", "0x22E6AFA2560", 100), group("Game.exe", "0x000001F0FF310E98", 200)},
       {group("Game.exe", "0x1F0FF310E98", 210), group("other.exe", "0x5", 7),
        group("DWM.EXE", "0x22e6afa2560", 110)},
       {},
       {{100, 110}, {200, 210}},
       {"B: other.exe, process 7, swap chain 0x5"}},
      {"another session's swap chains, by name and size",
       {group("Game.exe", "0xA", 10), group("Game.exe", "0xB", 1000)},
       {group("Game.exe", "0xC", 900), group("Game.exe", "0xD", 12)},
       {},
       {{10, 12}, {1000, 900}},
       {}},
      {"two builds' names, unpaired",
       {group("Game-1.2.exe", "0xA", 10)},
       {group("Game-1.3.exe", "0xA", 11)},
       {},
       {},
       {"A: Game-1.2.exe, process 7, swap chain 0xA",
        "B: Game-1.3.exe, process 7, swap chain 0xA"}},
      {"two builds' names, paired",
       {group("Game-1.2.exe", "0xA", 10)},
       {group("Game-1.3.exe", "0xA", 11)},
       {{"game-1.2.exe", "Game-1.3.exe"}},
       {{10, 11}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> runs = {Summary(c.a), Summary(c.b)};
    ComparisonOptions options;
    options.same_application = c.same;
    const std::string html = RenderComparison(runs, {}, options);
    const std::string text = FormatComparison(runs, {}, options);
    EXPECT_EQ(AnyGroupMatches(runs, options), !c.matched.empty());
    std::vector<std::pair<int, int>> matched;
    for (const std::string& section : Sections(html)) {
      if (section.find("class=\"group\"") != std::string::npos) {
        matched.emplace_back(std::stoi(Cell(section, "frames", "a")),
                             std::stoi(Cell(section, "frames", "b")));
      }
    }
    EXPECT_EQ(matched, c.matched);
    for (const std::string& alone : c.alone) {
      EXPECT_THAT(text, HasSubstr("only in one run\n"));
      EXPECT_THAT(text, HasSubstr("  " + alone + "\n"));
      EXPECT_THAT(html, HasSubstr("<td>" + alone.substr(0, 1) + "</td><td>" + alone.substr(3)));
    }
    if (c.matched.empty()) {
      EXPECT_THAT(text, HasSubstr("no group of the other runs matches a group of A"));
      EXPECT_THAT(html, HasSubstr("No group of the other runs matches a group of A"));
    }
  }
  // Paired by name alone, the line says so.
  EXPECT_THAT(ComparisonText({Summary({group("Game.exe", "0xA", 10)}),
                              Summary({group("Game.exe", "0xB", 10)})}),
              HasSubstr("B: Game.exe, process 7, swap chain 0xB (matched by application: another "
                        "swap chain)\n"));
}

// A change within the runs' noise (|b - a| at most the root of the sum of the squares of the
// intervals' half widths) is marked so, one beyond it too, in the console table, the page and the
// JSON; a number without an interval in either run is not marked.
TEST(CompareTest, MarksChangesWithinOrBeyondTheNoise) {
  const auto group = [](double fps, double p99, bool low_interval) {
    json g = CaptureGroup();
    g["average_fps"] = fps;
    g["frame_time_ms"]["p99"] = p99;
    g["noise"] = {{"method", "block bootstrap"},
                  {"average_fps", {fps - 2.5, fps + 2.5}},
                  {"frame_time_p99_ms", {p99 - 0.5, p99 + 0.5}}};
    if (low_interval) g["noise"]["low_1pct_fps"] = {60.0, 65.0};
    return g;
  };
  // B: +1.5 FPS of a noise of 3.54, -1 ms of 0.71; C: +7.5 FPS, +0.5 ms.
  const std::vector<json> runs = {Summary({group(62.5, 16.0, true)}),
                                  Summary({group(64.0, 15.0, false)}),
                                  Summary({group(70.0, 16.5, true)})};
  const struct {
    const char* key;
    const char* b;
    const char* c;
  } marks[] = {
      {"average_fps", "within", "beyond"},
      {"frame_time_ms.p99", "beyond", "within"},
      {"low_1pct_fps", nullptr, "within"},  // B has no interval
      {"frame_time_ms.p50", nullptr, nullptr},
  };
  const std::string text = ComparisonText(runs);
  const std::string html = Comparison(runs);
  const json doc = ComparisonJson(runs, {});
  ASSERT_EQ(doc["groups"].size(), 1u);
  for (const auto& m : marks) {
    SCOPED_TRACE(m.key);
    for (const auto& [run, mark] : {std::pair{"b", m.b}, std::pair{"c", m.c}}) {
      const std::string cell = Cell(html, m.key, std::string("change-") + run);
      if (mark == nullptr) {
        EXPECT_THAT(cell, Not(HasSubstr("noise")));
      } else {
        EXPECT_THAT(cell, HasSubstr(std::string("(") + mark + " noise)"));
      }
    }
    const json* metric = nullptr;
    for (const json& each : doc["groups"][0]["metrics"]) {
      if (each["key"] == m.key) metric = &each;
    }
    ASSERT_NE(metric, nullptr);
    const auto want = [](const char* mark) {
      return mark == nullptr ? json(nullptr) : json(std::string(mark) == "within");
    };
    EXPECT_EQ((*metric)["within_noise"], json::array({nullptr, want(m.b), want(m.c)}));
  }
  EXPECT_EQ(doc["groups"][0]["metrics"][0]["values"], json::array({3, 3, 3}));
  EXPECT_THAT(text,
              ContainsRegex("average FPS +62.5 +64.0 +\\+1.5 +\\+2.4% \\(within noise\\) +70.0 "
                            "+\\+7.5 +\\+12.0% \\(beyond noise\\)\n"));
  EXPECT_THAT(text, HasSubstr("within noise: the difference is at most what chance alone gives"));
  EXPECT_THAT(html, HasSubstr("A change marked within noise is at most"));
  EXPECT_THAT(ComparisonText({Summary({CaptureGroup()}), Summary({CaptureGroup()})}),
              Not(HasSubstr("noise")));
}

TEST(CompareTest, EveryRunAgainstTheFirst) {
  json b = RunGroup(), c = RunGroup();
  b["frames"] = 4;
  c["frames"] = 10;
  c["series"]["frame_time_ms"] = {nullptr, 8.0, 8.0, 8.0, 8.0};
  const std::vector<json> runs = {Summary({RunGroup()}), Summary({b}), Summary({c})};
  const std::string html = Comparison(runs, {"a.json", "b.json", "c.json"});
  const struct {
    const char* run;
    const char* want;
  } cells[] = {{"a", "5"},
               {"b", "4"},
               {"c", "10"},
               {"difference-b", "-1"},
               {"change-b", "-20.0%"},
               {"difference-c", "+5"},
               {"change-c", "+100.0%"}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(cell.run);
    EXPECT_EQ(Cell(html, "frames", cell.run), cell.want);
  }
  EXPECT_THAT(html, HasSubstr("C: c.json (vekhost run)"));
  for (const char* run : {"a", "b", "c"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Curves(html, "frame_time_percentile", run).size(), 1u);
    EXPECT_THAT(Chart(html, "histogram"), HasSubstr(std::string("data-run=\"") + run + "\""));
  }
  EXPECT_THAT(ComparisonText(runs, {"a.json", "b.json", "c.json"}),
              ContainsRegex("frames \\(every present\\) +5 +4 +-1 +-20.0% +10 +\\+5 +\\+100.0%"));
}

// A PresentMon v2 metrics group's frame time runs between CPU frame starts: its rows say so, and
// a comparison with a capture whose frame time runs between presents warns.
TEST(CompareTest, SaysWhatEachRunsFrameTimeMeasures) {
  json v2 = CaptureGroup();
  v2["frame_time_kind"] = "between_cpu_starts";
  json presents = CaptureGroup();
  presents["frame_time_kind"] = "between_presents";
  const std::string report = Report(Summary({v2}));
  EXPECT_THAT(report, HasSubstr("<th>frame time (between CPU frame starts) p95, ms</th>"));
  EXPECT_THAT(report, HasSubstr("interval between the application's CPU frame starts"));
  EXPECT_THAT(Chart(report, "frame-time"),
              HasSubstr("frame time (between the application&#39;s CPU frame starts)"));
  EXPECT_THAT(Report(Summary({presents})), Not(HasSubstr("CPU frame starts")));
  const std::vector<json> runs = {Summary({presents}), Summary({v2})};
  EXPECT_THAT(Comparison(runs), HasSubstr("measure different intervals (A: between presents, B: "
                                          "between CPU frame starts)"));
  EXPECT_THAT(ComparisonText(runs), HasSubstr("warning: frame time of A is between presents, of B "
                                              "between CPU frame starts: not one measure"));
  EXPECT_THAT(Comparison({Summary({v2}), Summary({v2})}), Not(HasSubstr("measure different")));
}

TEST(CompareTest, PrintsTheNumbersSideBySide) {
  json b = RunGroup();
  b["frame_time_ms"]["p95"] = 34.65;
  b["low_1pct_fps"] = nullptr;
  const std::string text = ComparisonText(
      {Summary({RunGroup()}, "vekhost run"), Summary({b}, "x.csv")}, {"a.json", "b.json"});
  EXPECT_THAT(text, HasSubstr("A: a.json (vekhost run)\nB: b.json (x.csv)\n"));
  EXPECT_THAT(text, HasSubstr("  A: vekhost, process 4242, swap chain 0x1\n"));
  EXPECT_THAT(text, ContainsRegex("frame time p95, ms +33.000 +34.650 +\\+1.650 +\\+5.0%\n"));
  EXPECT_THAT(text, ContainsRegex("1% low, FPS +30.3 +n/a +n/a +n/a\n"));
  EXPECT_THAT(text, ContainsRegex("lateness vs pacing target p99, ms +2.000 +2.000"));
  EXPECT_THAT(ComparisonText({Summary({CaptureGroup()}), Summary({CaptureGroup()})}),
              Not(HasSubstr("lateness")));
}

// A group longer than the summary's --series-limit: its series as time columns.
json DecimatedGroup() {
  json g = CaptureGroup();
  g["frames"] = 9000;
  g["series_decimated"] = true;
  g["series_bucket_s"] = 0.5;
  g["series"] = {
      {"time_s", {0.0, 0.5, 1.0}},
      {"frames", {30, 30, 30}},
      {"dropped", {0, 2, 0}},
      {"frame_time_ms",
       {{"min", {16.0, 15.0, nullptr}},
        {"max", {17.0, 40.0, nullptr}},
        {"median", {16.5, 16.6, nullptr}}}},
      {"display_interval_ms",
       {{"min", {16.0, 16.0, 16.0}}, {"max", {17.0, 17.0, 17.0}}, {"median", {16.6, 16.6, 16.6}}}}};
  return g;
}

TEST(ReportTest, ADecimatedSeriesIsDrawnFromItsColumns) {
  const std::string html = Report(Summary({DecimatedGroup()}));
  const std::string chart = Chart(html, "frame-time");
  // A point a column with a value, the band through the lowest and highest, the drops counted.
  EXPECT_EQ(Points(Curves(chart, "frame_time_ms", "run").at(0)).size(), 2u);
  EXPECT_THAT(chart, HasSubstr("<path class=\"band r0\" data-series=\"frame_time_ms\""));
  EXPECT_EQ(Rugs(chart, "dropped").size(), 1u);
  EXPECT_THAT(html, HasSubstr("without the distribution of its frame times"));
  EXPECT_TRUE(Chart(html, "histogram").empty());

  // The series spans its first column's start to its last column's end, not that column's start.
  const report::Series series = report::Series::FromGroup(DecimatedGroup());
  double t0 = NAN, t1 = NAN;
  ASSERT_TRUE(report::TimeExtent(series, t0, t1));
  EXPECT_EQ(t0, 0.0);
  EXPECT_EQ(t1, 1.5);
  const std::vector<report::TimeColumn> columns =
      report::TimeColumns(series, report::Measure::kFrameTime, t0, t1, report::kTimeColumns);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns.back().t_begin_s, 1.0);
  EXPECT_EQ(columns.back().t_end_s, 1.5);
}

// Bands from the columns' percentiles, not their extremes; a column's slowest frame a spike mark
// only where it is 1.5x the median or more; spikes beyond the axis' top drawn at it.
TEST(ReportTest, TimeChartsDrawThePercentileBandAndSpikesAsMarks) {
  json g = DecimatedGroup();
  g["series"]["time_s"] = {0.0, 0.5, 1.0, 1.5};
  g["series"]["frames"] = {30, 30, 30, 30};
  g["series"]["dropped"] = {0, 0, 0, 0};
  g["series"]["frame_time_ms"] = {{"min", {15.0, 15.0, 15.0, 15.0}},
                                  {"max", {17.2, 40.0, 24.0, 400.0}},
                                  {"median", {16.5, 16.6, 16.6, 16.6}},
                                  {"p5", {16.0, 16.0, 16.0, 16.0}},
                                  {"p95", {17.0, 17.0, 17.0, 17.0}}};
  g["series"].erase("display_interval_ms");
  const std::string chart = Chart(Report(Summary({g})), "frame-time");
  const std::vector<std::string> bands = Curves(chart, "frame_time_ms", "run", "band");
  ASSERT_EQ(bands.size(), 1u);
  const std::vector<PathPoint> band = Points(bands[0]);
  ASSERT_EQ(band.size(), 8u);  // the tops left to right, then the bottoms back
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(band[i].y, band[0].y, 0.01) << i;      // 17 ms in each column
    EXPECT_NEAR(band[4 + i].y, band[4].y, 0.01) << i;  // 16 ms
  }
  // 24 ms is not 1.5x 16.6; 40 ms is, within the axis (three times the band's top); 400 beyond.
  const std::regex spikes(
      R"re(<path class="spike alone r0" data-series="frame_time_ms" data-run="run" data-count="2" d="M([0-9.]+),([0-9.]+)h6v6h-6z M([0-9.]+),([0-9.]+)l3.5,6h-7z">)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(chart, m, spikes)) << chart;
  EXPECT_LT(std::stod(m[2]) + 3, band[0].y);  // the square's centre above the band
  EXPECT_NEAR(std::stod(m[4]), report::kTop, 0.01);
  EXPECT_THAT(chart, HasSubstr("the slowest 400.0 ms; \u25b2 at the top: beyond the axis"));
}

// A round step is its own whatever the last bit of pow (a Windows build's differs); others go up
// to the next of 1, 2 and 5 times a power of ten.
TEST(AxisTest, NiceStepKeepsRoundStepsAndRoundsOthersUp) {
  const struct {
    double raw, want;
  } cases[] = {{0.1, 0.1},    {0.2, 0.2},  {0.5, 0.5},     {1, 1},       {2, 2},
               {5, 5},        {10, 10},    {0.05, 0.05},   {1e-3, 1e-3}, {2e6, 2e6},
               {0.0825, 0.1}, {0.21, 0.5}, {0.0225, 0.05}, {7, 10},      {1.5, 2}};
  for (const auto& c : cases) {
    EXPECT_NEAR(report::NiceStep(c.raw), c.want, c.want * 1e-12) << c.raw;
    EXPECT_NEAR(report::NiceStep(report::NiceStep(c.raw)), c.want, c.want * 1e-12) << c.raw;
  }
}

// A long chart's time reads on the clock: a ten-hour one in h:mm, a twenty-minute one in m:ss, a
// short one in seconds.
TEST(ReportTest, LongTimeAxesReadOnTheClock) {
  const struct {
    double column_s;
    const char* label;
    std::vector<std::string> ticks;
  } cases[] = {
      {12000, "time, h:mm", {">0:00<", ">2:00<", ">10:00<"}},
      {400, "time, m:ss", {">0:00<", ">5:00<", ">20:00<"}},
      {0.5, "time, s", {">0.0<", ">1.5<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json g = DecimatedGroup();
    g["series_bucket_s"] = c.column_s;
    g["series"]["time_s"] = {0.0, c.column_s, 2 * c.column_s};
    const std::string chart = Chart(Report(Summary({g})), "frame-time");
    EXPECT_THAT(chart, HasSubstr(std::string(">") + c.label + "</text>"));
    for (const std::string& tick : c.ticks) {
      EXPECT_THAT(chart, HasSubstr("text-anchor=\"middle\"" + tick)) << tick;
    }
  }
}

// The bins fit the frame rate: a round width of the central nine tenths (5th to 95th percentile)
// / 40, at least the median / 200, over the body (0.5th to 99.5th percentile) in at most 200 bins;
// frames beyond the body in an outer bar.
TEST(HistogramBinsTest, WidthFollowsTheBodyOfTheFrameTimes) {
  const auto spread = [](double lo, double hi, std::size_t n, std::size_t stutters) {
    std::vector<float> v;
    for (std::size_t i = 0; i < n; ++i) {
      v.push_back(static_cast<float>(lo + (hi - lo) * static_cast<double>(i) / (n - 1)));
    }
    v.insert(v.end(), stutters, 100.0f);
    return MakeDistribution(v);
  };
  const struct {
    Distribution d;
    double width;
  } cases[] = {
      {spread(16.0, 17.0, 2000, 5), 0.1},   // 60 fps: the median's 0.5%, the stutters outside
      {spread(4.0, 4.4, 2000, 0), 0.05},    // 240 fps
      {spread(5.0, 40.0, 2000, 0), 1.0},    // a wide spread: its body / 40
      {spread(16.0, 17.0, 2000, 40), 0.1},  // 2% stutters: in the body, not in the width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const report::HistogramBins bins = report::FitHistogramBins({c.d});
    EXPECT_DOUBLE_EQ(bins.width(), c.width);
    EXPECT_LE(bins.count(), report::kHistogramMaxBins);
    const double lo = report::DistributionValue(c.d, report::kHistogramBodyLow);
    EXPECT_NEAR(bins.Start(0), std::floor(lo / c.width) * c.width, 1e-9);
  }
  json group = CaptureGroup();
  json values = json::array();
  for (std::size_t i = 0; i < 1000; ++i) {
    values.push_back(16.0 + static_cast<double>(i % 100) / 100.0);
  }
  values.push_back(100.0);
  group["series"]["frame_time_ms"] = values;
  group["series"]["time_s"] = json::array();
  for (std::size_t i = 0; i < values.size(); ++i) {
    group["series"]["time_s"].push_back(static_cast<double>(i) / 60);
  }
  const std::string chart = Chart(Report(Summary({group})), "histogram");
  EXPECT_THAT(chart, HasSubstr("(0.1 ms bins)"));
  EXPECT_THAT(chart, HasSubstr("17.00 ms or more, up to 100.000 ms: 1 frames"));
  EXPECT_THAT(chart, HasSubstr("16.00 to 16.10 ms: 100 frames"));
}

// A decimated summary draws the histogram and percentile curve from its distribution: of up to a
// thousand frames, exactly what the summary with every frame draws.
TEST(ReportTest, ADecimatedSummaryDrawsTheFrameTimesOfItsDistribution) {
  FrameSeries series;
  series.application = "game.exe";
  double t = 0;
  for (std::size_t i = 0; i < 900; ++i) {
    FrameSample f;
    f.frame_time_ms = i % 100 == 99 ? 45.0 : 11.0 + static_cast<double>(i * 37 % 50) / 25.0;
    t += *f.frame_time_ms / 1000;
    f.time_s = t;
    f.display_interval_ms = f.frame_time_ms;
    series.Add(f);
  }
  const std::string full = Report(SummaryJson("full", std::span(&series, 1), {}, 1000));
  const std::string decimated = Report(SummaryJson("decimated", std::span(&series, 1), {}, 90));
  ASSERT_THAT(decimated, HasSubstr("data-columns=\"880\""));
  ASSERT_THAT(decimated, Not(HasSubstr("without the distribution")));
  EXPECT_EQ(Curves(decimated, "frame_time_percentile", "run"),
            Curves(full, "frame_time_percentile", "run"));
  const auto bars = [](const std::string& chart) {
    return chart.substr(chart.find("<rect class=\"bar"),
                        chart.find("</svg>") - chart.find("<rect class=\"bar"));
  };
  EXPECT_EQ(bars(Chart(decimated, "histogram")), bars(Chart(full, "histogram")));
}

TEST(SummaryShapeTest, NamesTheFirstDeparture) {
  const auto with = [](const char* pointer, json value) {
    json s = Summary({RunGroup(), RunGroup()});
    s[json::json_pointer(pointer)] = std::move(value);
    return s;
  };
  json no_groups = Summary({});
  no_groups.erase("groups");
  json no_frames = Summary({RunGroup()});
  no_frames["groups"][0].erase("frames");
  const struct {
    const char* name;
    json summary;
    const char* want;
  } cases[] = {
      {"a run", Summary({RunGroup(), CaptureGroup()}), ""},
      {"decimated", Summary({DecimatedGroup()}), ""},
      {"decimated, a column short",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["series"]["frame_time_ms"]["max"].erase(2);
         return s;
       }(),
       "groups[0].series.frame_time_ms.max has 2 entries, series.frame_time_ms.min 3"},
      {"decimated, a count a boolean",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["series"]["dropped"][1] = true;
         return s;
       }(),
       "groups[0].series.dropped[1] is a boolean, not a whole number"},
      {"decimated, a band a string",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["series"]["frame_time_ms"]["p95"] = {17.0, "x", nullptr};
         return s;
       }(),
       "groups[0].series.frame_time_ms.p95[1] is a string, not a number or null"},
      {"decimated, a band a column short",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["series"]["frame_time_ms"]["p5"] = {16.0, 15.5};
         return s;
       }(),
       "groups[0].series.frame_time_ms.p5 has 2 entries, series.frame_time_ms.median 3"},
      {"distribution with ranks out of order",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["frame_time_distribution"] = {
             {"count", 90}, {"rank", {1, 5, 5}}, {"ms", {1.0, 2.0, 3.0}}};
         return s;
       }(),
       "groups[0].frame_time_distribution.rank[2] is not a rank above the one before and within "
       "the count"},
      {"distribution with a rank past the count",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["frame_time_distribution"] = {
             {"count", 9}, {"rank", {1, 10}}, {"ms", {1.0, 2.0}}};
         return s;
       }(),
       "groups[0].frame_time_distribution.rank[1] is not a rank above the one before and within "
       "the count"},
      {"distribution with fewer values than ranks",
       [] {
         json s = Summary({DecimatedGroup()});
         s["groups"][0]["frame_time_distribution"] = {
             {"count", 9}, {"rank", {1, 9}}, {"ms", {1.0}}};
         return s;
       }(),
       "groups[0].frame_time_distribution: rank and ms are not two lists of one length"},
      {"no groups at all", Summary({}), ""},
      {"a list", json::array(), "the document is a list, not an object"},
      {"groups missing", no_groups, "groups is missing"},
      {"groups an object", with("/groups", json::object()), "groups is an object, not a list"},
      {"source a number", with("/source", 1), "source is a number, not a string"},
      {"group a string", with("/groups/1", "x"), "groups[1] is a string, not an object"},
      {"frames missing", no_frames, "groups[0].frames is missing"},
      {"frames null", with("/groups/0/frames", nullptr), "groups[0].frames is null, not a number"},
      {"application a number", with("/groups/1/application", 3),
       "groups[1].application is a number, not a string"},
      {"a quantile a string", with("/groups/1/frame_time_ms/p95", "16"),
       "groups[1].frame_time_ms.p95 is a string, not a number or null"},
      {"a stutter count a string", with("/groups/0/stutter", {{"frames", "3"}}),
       "groups[0].stutter.frames is a string, not a number or null"},
      {"displayed FPS a list", with("/groups/0/displayed_fps", json::array()),
       "groups[0].displayed_fps is a list, not a number or null"},
      {"quantiles a list", with("/groups/0/lateness_ms", json::array()),
       "groups[0].lateness_ms is a list, not an object"},
      {"low a boolean", with("/groups/0/low_1pct_fps", true),
       "groups[0].low_1pct_fps is a boolean, not a number or null"},
      {"series entry", with("/groups/0/series/frame_time_ms/2", "x"),
       "groups[0].series.frame_time_ms[2] is a string, not a number or null"},
      {"dropped a number", with("/groups/0/series/dropped/1", 0),
       "groups[0].series.dropped[1] is a number, not true or false"},
      {"vblanks a fraction", with("/groups/0/series/vblanks_without_frame/0", 0.5),
       "groups[0].series.vblanks_without_frame[0] is a number, not a whole number"},
      {"series of two lengths", with("/groups/0/series/lateness_ms", {1.0}),
       "groups[0].series.lateness_ms has 1 entries, series.display_interval_ms 5"},
      {"series a list", with("/groups/0/series", json::array()),
       "groups[0].series is a list, not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.want == '\0') {
      EXPECT_THAT(SummaryShapeError(c.summary), IsEmpty());
    } else {
      EXPECT_THAT(SummaryShapeError(c.summary), HasSubstr(c.want));
    }
  }
}

class ReadSummaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vek_report_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const char* name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ReadSummaryFileTest, ReadsASummaryAndSaysWhatIsWrongWithOthers) {
  const json summary = Summary({RunGroup()});
  const auto read = ReadSummaryFile(Write("run.json", summary.dump()));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, summary);
  // A byte order mark is not the document's.
  const auto with_bom = ReadSummaryFile(Write("bom.json", "\xEF\xBB\xBF" + summary.dump()));
  ASSERT_TRUE(with_bom.has_value()) << with_bom.error().message;
  EXPECT_EQ(*with_bom, summary);

  const struct {
    const char* name;
    std::string path;
    const char* want;
  } cases[] = {
      {"missing", (dir_ / "none.json").string(), "cannot read the summary '"},
      {"not JSON", Write("bad.json", "{\n  \"groups\": [,]\n}"),
       "bad.json' is not JSON: parse error at line 2, column 14"},
      {"empty", Write("empty.json", ""), "empty.json' is not JSON"},
      {"a trace", Write("trace.json", R"({"traceEvents": []})"),
       "trace.json' is not a vekhost summary: groups is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ReadSummaryFile(c.path);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message, HasSubstr(c.want));
    EXPECT_THAT(result.error().message, Not(HasSubstr("[json.exception")));
  }
}

}  // namespace
}  // namespace vek::vekhost
