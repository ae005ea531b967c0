#include "graphics/pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/format.h"

namespace vek::gpu::detail {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kP = 16'666'667;     // guest vblank period at 60 Hz
constexpr std::int64_t kT = 1'000'000'000;  // a guest vblank time
constexpr std::int64_t kMs = 1'000'000;

TEST(PacingTargetTest, OffsetFloorAndSaturation) {
  const struct {
    std::int64_t vblank_time, period;
    std::int32_t offset_us;
    std::int64_t prev_target, target;
  } cases[] = {
      {kT, kP, 5000, 0, 1'005'000'000},
      // 0 or less means the next vblank; the delay never reaches past one period.
      {kT, kP, 0, 0, 1'016'666'667},
      {kT, kP, 20000, 0, 1'016'666'667},
      {kT, kP, -1, 0, 1'016'666'667},
      {kT, kP, std::numeric_limits<std::int32_t>::min(), 0, 1'016'666'667},
      // The same vblank as the previous paced present: one period later.
      {kT, kP, 5000, 1'005'000'000, 1'021'666'667},
      // The next vblank, but too close to the previous target: moved on once more.
      {kT + kP, kP, 5000, 1'021'666'667, 1'038'333'334},
      // Exactly at the floor (previous + half a period + 1) stays; one short moves on.
      {kT, kP, 5000, 1'005'000'000 - kP / 2 - 1, 1'005'000'000},
      {kT, kP, 5000, 1'005'000'000 - kP / 2, 1'021'666'667},
      // Several periods behind the previous target: the smallest whole number of periods.
      {kT, kP, 5000, kT + 3 * kP, 1'005'000'000 + 4 * kP},
      // Extreme inputs saturate rather than overflow.
      {kMax - 10, kP, 0, 0, kMax},
      {kT, kMax, 0, 0, kMax},
      {kT, kMax, 0, 0, kMax},
      {kT, kMax, std::numeric_limits<std::int32_t>::max(), kMin, kT + 2'147'483'647'000},
      {kT, kP, 5000, kMax, kMax},
      {kMin + 1, 1, 0, kMax, kMax},
      {kMin, 1, 5000, kMin, kMin + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        Format("T={} P={} offset={} prev={}", c.vblank_time, c.period, c.offset_us, c.prev_target));
    EXPECT_EQ(PacingTarget(c.vblank_time, c.period, c.offset_us, c.prev_target), c.target);
  }
}

// Waits longer than two periods, or for a period no display has, are none at all.
TEST(PlanPacedWaitTest, WaitsOnlyForATargetADisplayCouldNeed) {
  constexpr std::int64_t kLongest = kLongestPacedPeriodNs;
  constexpr std::int64_t kSecond = 1000 * kMs;
  const struct {
    std::int64_t remaining, period;
    PacedWaitKind kind;
  } cases[] = {
      {1, kP, PacedWaitKind::kWait},
      {3'500'000, kP, PacedWaitKind::kWait},
      {2 * kP, kP, PacedWaitKind::kWait},
      {2 * kP + 1, kP, PacedWaitKind::kTooFarAhead},
      {0, kP, PacedWaitKind::kNone},
      {-5 * kMs, kP, PacedWaitKind::kNone},
      {kMin, kP, PacedWaitKind::kNone},
      // The slowest refresh followed: 4 Hz, up to two of its periods ahead.
      {2 * kLongest, kLongest, PacedWaitKind::kWait},
      {2 * kLongest + 1, kLongest, PacedWaitKind::kTooFarAhead},
      // Periods past it are a driver's garbage: no wait, whatever the time left.
      {1, kLongest + 1, PacedWaitKind::kTooFarAhead},
      {5 * kMs, 10 * kSecond, PacedWaitKind::kTooFarAhead},
      {5 * kMs, 3600 * kSecond, PacedWaitKind::kTooFarAhead},
      {kMax, kMax, PacedWaitKind::kTooFarAhead},
      {0, kMax, PacedWaitKind::kTooFarAhead},
      {kMax, kMax / 2, PacedWaitKind::kTooFarAhead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("remaining={} P={}", c.remaining, c.period));
    EXPECT_EQ(PlanPacedWait(c.remaining, c.period), c.kind);
  }
}

TEST(FrameLimitTest, PeriodOfALimit) {
  const struct {
    double limit;
    std::int64_t period;
  } cases[] = {
      {60.0, 16'666'666},
      {1000.0, 1'000'000},
      {0.5, 2'000'000'000},
      // No limit.
      {0.0, 0},
      {-0.0, 0},
      {-60.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      // Periods past 64 bits of nanoseconds take the largest one.
      {1e-10, kMax},
      {std::numeric_limits<double>::denorm_min(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("limit={}", c.limit));
    EXPECT_EQ(FrameLimitPeriod(c.limit), c.period);
  }
}

TEST(FrameLimitTest, NextDeadlineKeepsTheScheduleOrRestartsFromNow) {
  constexpr std::int64_t k60 = 16'666'666;
  const struct {
    std::int64_t prev_deadline, period, now, deadline;
  } cases[] = {
      {kT, k60, kT, kT + k60},
      // Late by less than a period: the schedule holds, and this iteration does not wait.
      {kT, k60, kT + k60 + 100, kT + k60},
      // Previous deadline plus two periods: just reached keeps it, already past restarts.
      {kT, k60, kT + 2 * k60, kT + k60},
      {kT, k60, kT + 2 * k60 + 1, kT + 2 * k60 + 1},
      // The largest period saturates, so the sliced wait just goes on seeing stop requests.
      {kT, kMax, kT, kMax},
      {kMax - 5, k60, kMax, kMax},
      {kMin, 1, 0, 0},
      {kMin, 1, kMin, kMin + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("prev={} period={} now={}", c.prev_deadline, c.period, c.now));
    EXPECT_EQ(NextFrameDeadline(c.prev_deadline, c.period, c.now), c.deadline);
  }
}

TEST(FrameLimitTest, SixtyAdvancesByWholePeriodsWhilePresentsComeQuickly) {
  const std::int64_t period = FrameLimitPeriod(60.0);
  std::int64_t deadline = kT;
  for (int i = 1; i <= 10; ++i) {
    deadline = NextFrameDeadline(deadline, period, kT + i);
    EXPECT_EQ(deadline, kT + i * 16'666'666);
  }
}

// Feeds one paced present per vblank of a 60 Hz title: t = kBase + i × P, vblank T = t − 2 ms.
class SixtyHertzTitle {
 public:
  static constexpr std::int64_t kBase = 100'000'000'000;
  std::optional<PacingStatistics::Report> Present(int i) {
    const std::int64_t t = kBase + i * kP;
    return statistics.OnPresent(t, t - 2 * kMs, kP);
  }
  PacingStatistics statistics;
};

TEST(PacingStatisticsTest, SixtyHertzReportsEveryFiveSeconds) {
  SixtyHertzTitle title;
  std::vector<int> reported_at;
  std::vector<PacingStatistics::Report> reports;
  for (int i = 0; i <= 900; ++i) {
    if (auto report = title.Present(i)) {
      reported_at.push_back(i);
      reports.push_back(*report);
    }
  }
  // 299 periods are 4,983,333,333 ns, 300 are 5,000,000,100 ns: the first present past
  // 4,999,999,999 ns after the first one; each window then starts at the present that closed
  // the one before.
  ASSERT_EQ(reported_at, (std::vector<int>{300, 600, 900}));
  for (const auto& report : reports) {
    EXPECT_EQ(report.frames, 300u);
    EXPECT_NEAR(report.mean_ms, 16.666667, 1e-6);
    EXPECT_NEAR(report.stdev_ms, 0.0, 1e-3);
    EXPECT_NEAR(report.max_ms, 16.666667, 1e-6);
    EXPECT_EQ(report.vblanks_without_frame, 0u);
  }
  EXPECT_EQ(Format(kPacingStatsFormat, reports[0].frames, reports[0].mean_ms, reports[0].stdev_ms,
                   reports[0].max_ms, reports[0].vblanks_without_frame),
            "Paced presentation 5s: 300 frames, interval 16.667 ms mean, 0.000 ms stdev, "
            "16.667 ms max, 0 vblanks without a new frame");
}

TEST(PacingStatisticsTest, WindowClosesOnlyPastFourPointNineNineNineSeconds) {
  constexpr std::int64_t kStart = 7'000'000'000;
  PacingStatistics statistics;
  EXPECT_FALSE(statistics.OnPresent(kStart, kT, kP));
  EXPECT_FALSE(statistics.OnPresent(kStart + 4'999'999'999, kT + kP, kP));
  const auto report = statistics.OnPresent(kStart + 5'000'000'000, kT + 2 * kP, kP);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->frames, 2u);
  EXPECT_DOUBLE_EQ(report->mean_ms, 2500.0);
  EXPECT_DOUBLE_EQ(report->max_ms, 4999.999999);
  EXPECT_NEAR(report->stdev_ms, 2499.999999, 1e-6);
  // The window was reset: the sums start again from the closing present.
  EXPECT_FALSE(statistics.OnPresent(kStart + 5'000'000'000 + 10 * kMs, kT + 3 * kP, kP));
  const auto next = statistics.OnPresent(kStart + 10'000'000'001, kT + 4 * kP, kP);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->frames, 2u);
  EXPECT_DOUBLE_EQ(next->max_ms, 4990.000001);
}

TEST(PacingStatisticsTest, MeanStdevAndMaxOfUnevenIntervals) {
  PacingStatistics statistics;
  const std::int64_t start = 3'000'000'000;
  std::int64_t t = start;
  statistics.OnPresent(t, kT, kP);
  std::vector<double> intervals;
  std::optional<PacingStatistics::Report> report;
  // Alternating 10 ms and 20 ms, with one of 30 ms, until the window closes.
  for (int i = 0; !report; ++i) {
    const std::int64_t interval = (i == 7 ? 30 : i % 2 == 0 ? 10 : 20) * kMs;
    t += interval;
    intervals.push_back(interval / 1e6);
    report = statistics.OnPresent(t, kT + (i + 1) * kP, kP);
  }
  double mean = 0.0;
  for (const double interval : intervals) mean += interval;
  mean /= intervals.size();
  double variance = 0.0;
  for (const double interval : intervals) variance += (interval - mean) * (interval - mean);
  variance /= intervals.size();

  EXPECT_EQ(report->frames, intervals.size());
  EXPECT_NEAR(report->mean_ms, mean, 1e-9);
  EXPECT_NEAR(report->stdev_ms, std::sqrt(variance), 1e-6);
  EXPECT_NEAR(report->stdev_ms, 5.0, 0.1);
  EXPECT_DOUBLE_EQ(report->max_ms, 30.0);
}

TEST(PacingStatisticsTest, VblanksWithoutAFrame) {
  struct Vblank {
    std::int64_t time, period;
  };
  const struct {
    const char* name;
    std::vector<Vblank> vblanks;
    std::uint32_t without_frame;
  } cases[] = {
      {"P apart", {{kT, kP}, {kT + kP, kP}}, 0},
      {"2P-1 apart", {{kT, kP}, {kT + 2 * kP - 1, kP}}, 0},
      {"2P apart", {{kT, kP}, {kT + 2 * kP, kP}}, 1},
      {"3P+1 apart", {{kT, kP}, {kT + 3 * kP + 1, kP}}, 2},
      {"summed over the window", {{kT, kP}, {kT + 3 * kP, kP}, {kT + 6 * kP, kP}}, 4},
      {"backwards", {{kT, kP}, {kT - 5 * kP, kP}}, 0},
      // Without vblank data nothing is added, but the time still moves on.
      {"time 0", {{kT, kP}, {0, kP}, {kT + 9 * kP, kP}}, 0},
      {"period 0", {{kT, kP}, {kT + 5 * kP, 0}, {kT + 7 * kP, kP}}, 1},
      {"period negative", {{kT, kP}, {kT + 5 * kP, -kP}}, 0},
      // Gaps across the whole range do not overflow; the count wraps at 32 bits.
      {"extreme", {{kMin + 1, 1}, {kMax, 1}}, 4'294'967'293u},
      {"extreme backwards", {{kMax, 1}, {kMin + 1, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacingStatistics statistics;
    std::int64_t t = 2'000'000'000;
    for (const Vblank& vblank : c.vblanks) {
      EXPECT_FALSE(statistics.OnPresent(t, vblank.time, vblank.period));
      t += 16 * kMs;
    }
    // A closing present without vblank data adds nothing of its own.
    const auto report = statistics.OnPresent(t + 5'000'000'000, 0, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->vblanks_without_frame, c.without_frame);
  }
}

}  // namespace
}  // namespace vek::gpu::detail
