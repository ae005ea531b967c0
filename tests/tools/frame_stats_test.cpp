// Frame-time statistics and their JSON document on small made-up series: percentiles, average FPS,
// 1% and 0.1% lows, P1 FPS, what dropped frames count for, and nulls where a value is missing.
#include "tools/vekhost/frame_stats.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/summary_json.h"

namespace vek::vekhost {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(QuantilesTest, NearestRank) {
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) {
    hundred.push_back(i);  // unsorted on purpose
  }
  const struct {
    const char* name;
    std::vector<double> values;
    Quantiles want;
  } cases[] = {
      {"empty", {}, {0, 0.0, 0.0, 0.0, 0.0}},
      {"one value", {7.5}, {1, 7.5, 7.5, 7.5, 7.5}},
      {"two values", {2.0, 1.0}, {2, 1.0, 2.0, 2.0, 2.0}},
      {"1 to 100", hundred, {100, 50.0, 95.0, 99.0, 100.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Quantiles q = ComputeQuantiles(c.values);
    EXPECT_EQ(q.count, c.want.count);
    EXPECT_EQ(q.p50, c.want.p50);
    EXPECT_EQ(q.p95, c.want.p95);
    EXPECT_EQ(q.p99, c.want.p99);
    EXPECT_EQ(q.max, c.want.max);
  }
}

// 1000 frame times: 989 of 10 ms, ten of 40 ms and one of 100 ms, in a shuffled order.
std::vector<double> ThousandFrameTimes() {
  std::vector<double> times(1000, 10.0);
  for (int i = 0; i < 10; ++i) {
    times[static_cast<std::size_t>(97 * i + 13)] = 40.0;
  }
  times[500] = 100.0;
  return times;
}

TEST(LowFpsTest, MeanOfTheSlowestFractionWithAtLeastOneFrame) {
  const std::vector<double> thousand = ThousandFrameTimes();
  // The slowest 1%: 100 and nine of 40 ms, a mean of 46 ms.
  EXPECT_THAT(LowFps(thousand, 0.01), Optional(DoubleNear(1000.0 / 46.0, 1e-9)));
  // The slowest 0.1%: the one of 100 ms.
  EXPECT_THAT(LowFps(thousand, 0.001), Optional(DoubleNear(10.0, 1e-9)));
  // Fewer than 100 frames: still the slowest one.
  EXPECT_THAT(LowFps(std::vector<double>{10.0, 20.0, 12.5}, 0.01),
              Optional(DoubleNear(50.0, 1e-9)));
  EXPECT_EQ(LowFps(std::vector<double>{}, 0.01), std::nullopt);
  EXPECT_EQ(LowFps(std::vector<double>{0.0}, 0.01), std::nullopt);
}

std::vector<FrameSample> SamplesOf(const std::vector<double>& frame_times) {
  std::vector<FrameSample> frames;
  double t = 0.0;
  for (const double ms : frame_times) {
    t += ms / 1000.0;
    FrameSample f;
    f.time_s = t;
    f.frame_time_ms = ms;
    f.display_interval_ms = ms;
    frames.push_back(f);
  }
  return frames;
}

FrameSeries SeriesFrom(const std::vector<FrameSample>& frames, bool run = false) {
  FrameSeries series;
  series.run = run;
  for (const FrameSample& f : frames) {
    series.Add(f);
  }
  return series;
}

FrameSeries SeriesOf(const std::vector<double>& frame_times) {
  return SeriesFrom(SamplesOf(frame_times));
}

TEST(SummarizeFramesTest, ApplicationSideNumbers) {
  const FrameSummary s = SummarizeFrames(SeriesOf(ThousandFrameTimes()));
  EXPECT_EQ(s.frames, 1000u);
  EXPECT_EQ(s.dropped, 0u);
  // (989 * 10 + 10 * 40 + 100) / 1000 = 10.39 ms.
  EXPECT_THAT(s.average_fps, Optional(DoubleNear(1000.0 / 10.39, 1e-9)));
  EXPECT_EQ(s.frame_time_ms.p50, 10.0);
  EXPECT_EQ(s.frame_time_ms.p99, 40.0);  // the 990th of 1000
  EXPECT_EQ(s.frame_time_ms.max, 100.0);
  EXPECT_THAT(s.p1_fps, Optional(DoubleNear(25.0, 1e-9)));
  EXPECT_THAT(s.low_1pct_fps, Optional(DoubleNear(1000.0 / 46.0, 1e-9)));
  EXPECT_THAT(s.low_0_1pct_fps, Optional(DoubleNear(10.0, 1e-9)));
  EXPECT_FALSE(s.lateness_ms.has_value());  // not a run
}

// Dropped frames count as frames and give their frame time, but no display interval, whatever
// value a capture holds for it; frames without a value are left out of that statistic.
TEST(SummarizeFramesTest, DroppedAndMissingValues) {
  std::vector<FrameSample> frames = SamplesOf({10.0, 20.0, 30.0, 40.0});
  frames[0].frame_time_ms.reset();  // the first frame
  frames[0].display_interval_ms.reset();
  frames[2].dropped = true;  // keeps its 30 ms display value, which must not count
  frames[3].display_interval_ms = 70.0;
  const FrameSummary s = SummarizeFrames(SeriesFrom(frames));
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.dropped, 1u);
  EXPECT_EQ(s.frame_time_ms.count, 3u);
  EXPECT_THAT(s.average_fps, Optional(DoubleNear(1000.0 / 30.0, 1e-9)));
  EXPECT_EQ(s.display_interval_ms.count, 2u);
  EXPECT_EQ(s.display_interval_ms.p50, 20.0);
  EXPECT_EQ(s.display_interval_ms.max, 70.0);
}

TEST(SummarizeFramesTest, RunAddsLatenessAndVblanksWithoutFrame) {
  std::vector<FrameSample> frames = SamplesOf({16.0, 17.0, 33.0});
  frames[0].lateness_ms = 0.25;
  frames[2].lateness_ms = 2.0;
  frames[2].vblanks_without_frame = 1;
  const FrameSummary s = SummarizeFrames(SeriesFrom(frames, true));
  ASSERT_TRUE(s.lateness_ms.has_value());
  EXPECT_EQ(s.lateness_ms->count, 2u);
  EXPECT_EQ(s.lateness_ms->p50, 0.25);
  EXPECT_EQ(s.lateness_ms->max, 2.0);
  EXPECT_EQ(s.vblanks_without_frame, 1u);
  EXPECT_THAT(FormatFrameSummary(s), ::testing::ContainsRegex("vblanks without a new frame +1\n"));
}

TEST(SummarizeFramesTest, EmptySeriesHasNoNumbers) {
  FrameSeries series;
  series.run = true;
  const FrameSummary s = SummarizeFrames(series);
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.average_fps, std::nullopt);
  EXPECT_EQ(s.low_1pct_fps, std::nullopt);
  EXPECT_EQ(s.p1_fps, std::nullopt);
  EXPECT_THAT(FormatFrameSummary(s), ::testing::ContainsRegex("average FPS +n/a\n"));
}

TEST(SummaryJsonTest, ShapeNumbersAndNulls) {
  std::vector<FrameSample> frames = SamplesOf({16.0, 17.0, 33.0});
  frames[0].frame_time_ms.reset();
  frames[0].display_interval_ms.reset();
  frames[1].dropped = true;
  frames[1].display_interval_ms.reset();
  frames[2].lateness_ms = 1.5;
  frames[2].vblanks_without_frame = 2;
  frames[2].frame_time_ms = std::numeric_limits<double>::quiet_NaN();  // not a number: null
  FrameSeries run = SeriesFrom(frames, true);
  run.application = "vekhost";
  run.process_id = 42;
  run.swap_chain = "0x0";
  FrameSeries capture;
  capture.application = "game.exe";

  const nlohmann::json doc = nlohmann::json::parse(
      SummaryJsonText(SummaryJson("vekhost run", std::vector<FrameSeries>{run, capture})));
  EXPECT_EQ(doc.at("source"), "vekhost run");
  ASSERT_EQ(doc.at("groups").size(), 2u);
  const nlohmann::json& g = doc.at("groups")[0];
  EXPECT_EQ(g.at("application"), "vekhost");
  EXPECT_EQ(g.at("process_id"), 42);
  EXPECT_EQ(g.at("swap_chain"), "0x0");
  EXPECT_EQ(g.at("frames"), 3);
  EXPECT_EQ(g.at("dropped"), 1);
  EXPECT_THAT(g.at("average_fps").get<double>(), DoubleNear(1000.0 / 17.0, 1e-9));
  EXPECT_EQ(g.at("frame_time_ms").at("p50"), 17.0);
  EXPECT_EQ(g.at("frame_time_ms").at("p95"), 17.0);
  EXPECT_EQ(g.at("frame_time_ms").at("p99"), 17.0);
  EXPECT_EQ(g.at("frame_time_ms").at("max"), 17.0);
  EXPECT_THAT(g.at("low_1pct_fps").get<double>(), DoubleNear(1000.0 / 17.0, 1e-9));
  EXPECT_THAT(g.at("low_0_1pct_fps").get<double>(), DoubleNear(1000.0 / 17.0, 1e-9));
  EXPECT_THAT(g.at("p1_fps").get<double>(), DoubleNear(1000.0 / 17.0, 1e-9));
  EXPECT_EQ(g.at("display_interval_ms"),
            (nlohmann::json{{"p50", 33.0}, {"p99", 33.0}, {"max", 33.0}}));
  EXPECT_EQ(g.at("lateness_ms"), (nlohmann::json{{"p50", 1.5}, {"p99", 1.5}, {"max", 1.5}}));
  const nlohmann::json& series = g.at("series");
  EXPECT_EQ(series.at("time_s").size(), 3u);
  EXPECT_EQ(series.at("frame_time_ms"), nlohmann::json::parse("[null, 17.0, null]"));
  EXPECT_EQ(series.at("dropped"), nlohmann::json::parse("[false, true, false]"));
  EXPECT_EQ(series.at("display_interval_ms"), nlohmann::json::parse("[null, null, 33.0]"));
  EXPECT_EQ(series.at("lateness_ms"), nlohmann::json::parse("[null, null, 1.5]"));
  EXPECT_EQ(series.at("vblanks_without_frame"), nlohmann::json::parse("[0, 0, 2]"));

  // A capture's group: no run-only keys, and nulls for the numbers of an empty sample.
  const nlohmann::json& c = doc.at("groups")[1];
  EXPECT_FALSE(c.contains("lateness_ms"));
  EXPECT_FALSE(c.at("series").contains("lateness_ms"));
  EXPECT_FALSE(c.at("series").contains("vblanks_without_frame"));
  EXPECT_TRUE(c.at("average_fps").is_null());
  EXPECT_TRUE(c.at("p1_fps").is_null());
  EXPECT_TRUE(c.at("frame_time_ms").at("p50").is_null());
  EXPECT_TRUE(c.at("display_interval_ms").at("max").is_null());
}

}  // namespace
}  // namespace vek::vekhost
