// Frame-time statistics and their JSON document on small made-up series: percentiles, average FPS,
// 1% and 0.1% lows, P1 FPS, what dropped frames count for, and nulls where a value is missing.
#include "tools/vekhost/stats/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/stats/frame_noise.h"
#include "tools/vekhost/stats/summary_json.h"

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

// The same frame times in two orders: 10 and 30 ms alternating every frame, and 500 of 10 ms then
// 500 of 30 ms. Every number of the distribution is the same; the order-aware ones tell them
// apart: every step is 20 ms in one and none but one in the other, and every 30 ms frame of the
// alternating one is a stutter (its neighbours' lower median is 10 ms) where the blocks have one,
// the first 30 ms frame.
TEST(SummarizeFramesTest, FrameOrderTellsAlternatingFromBlockCaptures) {
  std::vector<double> alternating, blocks(500, 10.0);
  for (int i = 0; i < 500; ++i) {
    alternating.insert(alternating.end(), {10.0, 30.0});
    blocks.push_back(30.0);
  }
  const FrameSummary a = SummarizeFrames(SeriesOf(alternating));
  const FrameSummary b = SummarizeFrames(SeriesOf(blocks));
  EXPECT_EQ(a.average_fps, b.average_fps);
  EXPECT_EQ(a.low_1pct_fps, b.low_1pct_fps);
  EXPECT_EQ(a.frame_time_ms.p50, b.frame_time_ms.p50);
  EXPECT_EQ(a.frame_time_ms.p99, b.frame_time_ms.p99);
  const struct {
    const char* name;
    const FrameSummary& s;
    double step_p50, step_p99, step_max;
    std::uint64_t stutters;
  } cases[] = {{"alternating", a, 20.0, 20.0, 20.0, 500}, {"blocks", b, 0.0, 0.0, 20.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.frame_to_frame_ms.count, 999u);
    EXPECT_EQ(c.s.frame_to_frame_ms.p50, c.step_p50);
    EXPECT_EQ(c.s.frame_to_frame_ms.p99, c.step_p99);
    EXPECT_EQ(c.s.frame_to_frame_ms.max, c.step_max);
    EXPECT_EQ(c.s.stutter_factor, kDefaultStutterFactor);
    EXPECT_EQ(c.s.stutters, c.stutters);
    EXPECT_THAT(c.s.stutter_frame_share, Optional(DoubleNear(c.stutters / 1000.0, 1e-12)));
    EXPECT_THAT(c.s.stutter_time_share,
                Optional(DoubleNear(30.0 * c.stutters / 20000.0, 1e-12)));  // of 20 s
  }
  // A factor of 3.5: no 30 ms frame is a stutter against 10 ms neighbours.
  SummaryOptions options;
  options.stutter_factor = 3.5;
  EXPECT_EQ(SummarizeFrames(SeriesOf(alternating), options).stutters, 0u);
}

// A capture-like series: frame times around 16.7 ms with a slow stretch, spikes, frames without a
// frame time, dropped frames and missing display values, in four decimals as a capture writes.
FrameSeries MixedSeries(unsigned seed, std::size_t frames) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const auto four = [](double v) { return std::round(v * 1e4) / 1e4; };
  std::vector<FrameSample> samples;
  double t = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    FrameSample f;
    double ms = 16.7 + (uniform(random) - 0.5) * 4.0;
    if (i % 700 > 650) ms += 25.0;                                  // a slow stretch
    if (uniform(random) < 0.02) ms *= 2.0 + uniform(random) * 4.0;  // a spike
    ms = four(ms);
    t += ms / 1000.0;
    f.time_s = t;
    if (uniform(random) > 0.04) f.frame_time_ms = ms;
    f.dropped = uniform(random) < 0.03;
    if (!f.dropped && uniform(random) > 0.02) f.display_interval_ms = four(ms + uniform(random));
    samples.push_back(f);
  }
  return SeriesFrom(samples);
}

// The order-aware and display numbers against slow computations of their definitions, on series
// with every kind of gap, at three stutter factors. A step is of the measures as kept (floats):
// within 0.1 us of the difference of the values read.
TEST(SummarizeFramesTest, OrderAndDisplayNumbersMatchTheirDefinitions) {
  for (const unsigned seed : {1u, 2u}) {
    const FrameSeries series = MixedSeries(seed, 3000);
    std::vector<double> frame_times, displays;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
      const FrameSample f = series.Frame(i);
      if (f.frame_time_ms) frame_times.push_back(*f.frame_time_ms);
      if (f.display_interval_ms) displays.push_back(*f.display_interval_ms);
      dropped += f.dropped ? 1 : 0;
    }
    std::vector<double> steps;
    for (std::size_t i = 1; i < frame_times.size(); ++i) {
      steps.push_back(std::fabs(frame_times[i] - frame_times[i - 1]));
    }
    const Quantiles want_steps = ComputeQuantiles(steps);
    for (const double factor : {1.5, 2.5, 4.0}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", factor " << factor);
      std::uint64_t stutters = 0;
      double stutter_ms = 0;
      for (std::size_t i = 0; i < frame_times.size(); ++i) {
        std::vector<double> around;
        for (std::size_t j = i >= 10 ? i - 10 : 0; j <= i + 10 && j < frame_times.size(); ++j) {
          if (j != i) around.push_back(frame_times[j]);
        }
        std::sort(around.begin(), around.end());
        if (!around.empty() && frame_times[i] > factor * around[(around.size() - 1) / 2]) {
          ++stutters;
          stutter_ms += frame_times[i];
        }
      }
      SummaryOptions options;
      options.stutter_factor = factor;
      const FrameSummary s = SummarizeFrames(series, options);
      EXPECT_EQ(s.frame_to_frame_ms.count, want_steps.count);
      EXPECT_NEAR(s.frame_to_frame_ms.p50, want_steps.p50, 1e-4);
      EXPECT_NEAR(s.frame_to_frame_ms.p95, want_steps.p95, 1e-4);
      EXPECT_NEAR(s.frame_to_frame_ms.p99, want_steps.p99, 1e-4);
      EXPECT_NEAR(s.frame_to_frame_ms.max, want_steps.max, 1e-4);
      EXPECT_GT(stutters, 0u);
      EXPECT_EQ(s.stutters, stutters);
      EXPECT_THAT(s.stutter_frame_share,
                  Optional(DoubleNear(double(stutters) / double(frame_times.size()), 1e-12)));
      double total = 0;
      for (const double v : frame_times) total += v;
      EXPECT_THAT(s.stutter_time_share, Optional(DoubleNear(stutter_ms / total, 1e-9)));
      double display_total = 0;
      for (const double v : displays) display_total += v;
      EXPECT_THAT(s.displayed_fps,
                  Optional(DoubleNear(1000.0 / (display_total / double(displays.size())), 1e-9)));
      EXPECT_THAT(s.displayed_low_1pct_fps, Optional(DoubleNear(*LowFps(displays, 0.01), 1e-9)));
      EXPECT_THAT(s.displayed_low_0_1pct_fps, Optional(DoubleNear(*LowFps(displays, 0.001), 1e-9)));
      EXPECT_THAT(s.dropped_share, Optional(DoubleNear(double(dropped) / 3000.0, 1e-12)));
    }
  }
}

// Frame times that last: around 16.7 ms with a slowly wandering load (each frame keeps 95% of the
// previous one's departure), and a hitch of 15 ms more now and then.
std::vector<double> WanderingFrameTimes(unsigned seed, std::size_t frames, double scale) {
  std::mt19937 random(seed);
  std::normal_distribution<double> step(0.0, 0.6);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> out;
  double departure = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    departure = 0.95 * departure + step(random);
    double ms = 16.7 + departure;
    if (uniform(random) < 0.003) ms += 15.0;
    out.push_back(std::round(std::max(ms, 1.0) * scale * 1e4) / 1e4);
  }
  return out;
}

// The headline numbers' intervals: two runs of one kind differ within them, two that differ by 10%
// beyond them; frames that depend on the ones before them (the same frames in their order against
// shuffled) give a wider interval; a group too short has none.
TEST(SummarizeFramesTest, HeadlineIntervalsFromABlockBootstrap) {
  const auto group = [](const std::vector<double>& times) {
    const FrameSeries series = SeriesOf(times);
    return GroupJson(series, SummarizeFrames(series));
  };
  const std::vector<double> first = WanderingFrameTimes(1, 20000, 1.0);
  const nlohmann::json a = group(first);
  const nlohmann::json same = group(WanderingFrameTimes(2, 20000, 1.0));
  const nlohmann::json slower = group(WanderingFrameTimes(2, 20000, 1.1));
  ASSERT_TRUE(a.contains("noise")) << a.dump();
  EXPECT_EQ(a["noise"]["method"], "block bootstrap");
  EXPECT_EQ(a["noise"]["blocks"], kNoiseBlocks);
  for (const report::Metric& m : report::Metrics()) {
    if (m.noise == nullptr) continue;
    SCOPED_TRACE(m.noise);
    const auto interval = report::MetricInterval(a, m);
    ASSERT_TRUE(interval.has_value());
    const double value = *report::MetricValue(a, m);
    EXPECT_LT(interval->first, value);
    EXPECT_GT(interval->second, value);
    EXPECT_THAT(report::WithinNoise(a, same, m), Optional(true));
    EXPECT_THAT(report::WithinNoise(a, slower, m), Optional(false));
  }
  std::vector<double> shuffled = first;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const auto width = [](const nlohmann::json& g) {
    return g["noise"]["average_fps"][1].get<double>() - g["noise"]["average_fps"][0].get<double>();
  };
  EXPECT_GT(width(a), 2.0 * width(group(shuffled)));
  // The same frames, the same intervals; too few frames for eight blocks, none.
  EXPECT_EQ(group(first)["noise"], a["noise"]);
  EXPECT_FALSE(group(WanderingFrameTimes(1, 399, 1.0)).contains("noise"));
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

// A clock that steps back leaves a capture's times out of order: the decimated series still spans
// the earliest frame's time to the latest, not the first row's to the last's, and holds every
// frame.
TEST(SummaryJsonTest, ADecimatedSeriesSpansItsEarliestToItsLatestFrame) {
  const double times[] = {0.5, 0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9, 0.45};
  std::vector<FrameSample> frames = SamplesOf(std::vector<double>(std::size(times), 10.0));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].time_s = times[i];
  }
  const FrameSeries capture = SeriesFrom(frames);
  const nlohmann::json g = GroupJson(capture, SummarizeFrames(capture), 4);
  ASSERT_EQ(g.at("series_decimated"), true);
  EXPECT_DOUBLE_EQ(g.at("series_bucket_s").get<double>(), 0.2);  // (0.9 - 0.1) / 4
  const nlohmann::json& series = g.at("series");
  ASSERT_EQ(series.at("time_s").size(), 4u);
  EXPECT_EQ(series.at("time_s")[0], 0.1);
  EXPECT_DOUBLE_EQ(series.at("time_s")[3].get<double>(), 0.7);
  unsigned total = 0;
  for (const auto& n : series.at("frames")) {
    total += n.get<unsigned>();
  }
  EXPECT_EQ(total, std::size(times));
}

}  // namespace
}  // namespace vek::vekhost
