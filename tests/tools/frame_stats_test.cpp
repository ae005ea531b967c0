// Frame-time statistics and their JSON document on small made-up series: percentiles, average FPS,
// 1% and 0.1% lows, P1 FPS, what dropped frames count for, and nulls where a value is missing.
#include "tools/vekhost/frame_stats.h"

#include <algorithm>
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

// The slowest 1% and 0.1% are rounded down to whole frames, at least one: of 150 frames the 1% is
// one frame (not two), of 250 two. Every frame takes 10 ms but the slowest three.
TEST(SummarizeFramesTest, LowsCountWholeFramesRoundedDown) {
  const struct {
    std::size_t frames;
    double low_1pct_fps, low_0_1pct_fps;
  } cases[] = {
      {99, 10.0, 10.0},                      // 0.99 frames: at least one, the 100 ms
      {150, 10.0, 10.0},                     // 1.5 frames: one
      {250, 1000.0 / 70.0, 10.0},            // 2.5: the 100 and the 40 ms; 0.25: one
      {2000, 1000.0 / 17.0, 1000.0 / 70.0},  // 20: (100 + 40 + 30 + 17 * 10) / 20; 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    std::vector<double> times(c.frames - 3, 10.0);
    times.insert(times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), {40.0, 100.0});
    times.push_back(30.0);
    const FrameSummary s = SummarizeFrames(SeriesOf(times));
    EXPECT_THAT(s.low_1pct_fps, Optional(DoubleNear(c.low_1pct_fps, 1e-9)));
    EXPECT_THAT(s.low_0_1pct_fps, Optional(DoubleNear(c.low_0_1pct_fps, 1e-9)));
    EXPECT_THAT(LowFps(times, 0.01), Optional(DoubleNear(c.low_1pct_fps, 1e-9)));
  }
}

// Measures are kept as floats: what a capture writes comes back as the double its text reads as.
TEST(SummarizeFramesTest, MeasuresComeBackAsRead) {
  for (const double ms : {16.4754, 0.0893, 285.85, 418.0934, 999.9999, 33.3323}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(WidenFloat(static_cast<float>(ms)), ms);
    const FrameSummary s = SummarizeFrames(SeriesOf({ms, ms}));
    EXPECT_EQ(s.frame_time_ms.max, ms);
    EXPECT_EQ(s.frame_time_ms.p50, ms);
  }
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

  EXPECT_EQ(g.at("frame_time_kind"), "between_presents");
  EXPECT_EQ(g.at("series_decimated"), false);
  EXPECT_TRUE(g.at("series_bucket_s").is_null());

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

// Beyond the series limit, the series is columns of min, max and median over equal times; the
// numbers are still of every frame.
TEST(SummaryJsonTest, LongSeriesAreDecimatedNumbersAreNot) {
  // Nine frames at 0.1 s steps, 0.1 .. 0.9 s, a 90 ms spike at 0.5 s and a dropped frame at 0.8.
  std::vector<FrameSample> frames = SamplesOf({10, 10, 10, 10, 10, 10, 10, 10, 10});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].time_s = 0.1 * static_cast<double>(i + 1);
    frames[i].frame_time_ms = i == 4 ? 90.0 : 10.0 + static_cast<double>(i);
  }
  frames[7].dropped = true;
  FrameSeries capture = SeriesFrom(frames);
  capture.frame_time_kind = FrameTimeKind::kBetweenCpuStarts;
  const FrameSummary summary = SummarizeFrames(capture);

  const nlohmann::json at_limit = GroupJson(capture, summary, 9);
  EXPECT_EQ(at_limit.at("series_decimated"), false);
  EXPECT_EQ(at_limit.at("series").at("frame_time_ms").size(), 9u);

  const nlohmann::json g = GroupJson(capture, summary, 4);
  EXPECT_EQ(g.at("frame_time_kind"), "between_cpu_starts");
  EXPECT_EQ(g.at("frames"), 9);
  EXPECT_EQ(g.at("frame_time_ms").at("max"), 90.0);
  EXPECT_EQ(g.at("series_decimated"), true);
  EXPECT_DOUBLE_EQ(g.at("series_bucket_s").get<double>(), 0.2);
  const nlohmann::json& series = g.at("series");
  ASSERT_EQ(series.at("time_s").size(), 4u);
  EXPECT_DOUBLE_EQ(series.at("time_s")[1].get<double>(), 0.3);
  // [0.1, 0.3): 0.1, 0.2; [0.3, 0.5): 0.3, 0.4 and, by rounding, maybe 0.5; the last holds 0.9.
  EXPECT_EQ(series.at("frames")[0], 2);
  unsigned total = 0, dropped = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    total += series.at("frames")[c].get<unsigned>();
    dropped += series.at("dropped")[c].get<unsigned>();
  }
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(dropped, 1u);
  const nlohmann::json& ft = series.at("frame_time_ms");
  EXPECT_EQ(ft.at("min")[0], 10.0);
  EXPECT_EQ(ft.at("max")[0], 11.0);
  EXPECT_EQ(ft.at("median")[0], 10.0);
  double highest = 0.0;
  for (const auto& v : ft.at("max")) {
    highest = std::max(highest, v.get<double>());
  }
  EXPECT_EQ(highest, 90.0);  // the spike stays
  EXPECT_EQ(ft.at("max")[3], 18.0);
  // The display interval of the dropped frame is not a value; the rest are.
  EXPECT_EQ(series.at("display_interval_ms").at("min").size(), 4u);
  EXPECT_FALSE(series.contains("lateness_ms"));
}

}  // namespace
}  // namespace vek::vekhost
