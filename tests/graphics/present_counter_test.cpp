#include "graphics/present_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vek::gpu {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kPeriod60 = 16'666'667;  // one guest vblank at 60 Hz
constexpr std::int64_t kBase = 50 * kSecond;    // an arbitrary clock reading to start from

void ExpectStats(const PresentStats& stats, double mean_ms, double last_second,
                 std::uint64_t total) {
  EXPECT_DOUBLE_EQ(stats.mean_interval_ms, mean_ms);
  EXPECT_EQ(stats.presents_last_second, last_second);
  EXPECT_EQ(stats.total_presents, total);
}

TEST(PresentCounterTest, EmptyAndSingleEvent) {
  PresentCounter counter;
  ExpectStats(counter.GetPresentStatsAt(kBase), 0.0, 0.0, 0);
  ExpectStats(counter.GetPresentStats(), 0.0, 0.0, 0);

  counter.RecordPresentAt(kBase);
  ExpectStats(counter.GetPresentStatsAt(kBase), 0.0, 1.0, 1);
}

TEST(PresentCounterTest, SixtyHertzGivesRateAndMeanOfTheLastSecond) {
  PresentCounter counter;
  // Two seconds of events; at the last one, the 60 entries aged 0 to 983,333,353 ns are recent.
  std::int64_t last = 0;
  for (int i = 0; i < 120; ++i) {
    last = kBase + i * kPeriod60;
    counter.RecordPresentAt(last);
  }
  const PresentStats stats = counter.GetPresentStatsAt(last);
  ExpectStats(stats, 983'333'353 / 1'000'000.0 / 59, 60.0, 120);
  EXPECT_NEAR(stats.mean_interval_ms, 16.6667, 1e-4);
}

TEST(PresentCounterTest, OneSecondBoundaryOfSnapshotAndPruning) {
  PresentCounter counter;
  counter.RecordPresentAt(kBase);
  // Exactly one second old: still counted, and kept by the next record.
  ExpectStats(counter.GetPresentStatsAt(kBase + kSecond), 0.0, 1.0, 1);
  counter.RecordPresentAt(kBase + kSecond);
  ExpectStats(counter.GetPresentStatsAt(kBase + kSecond), 1000.0, 2.0, 2);
  // One nanosecond more: the first entry is no longer counted...
  ExpectStats(counter.GetPresentStatsAt(kBase + kSecond + 1), 0.0, 1.0, 2);
  // ...and the next record removes it. A snapshot dated back to kBase counts every stored entry
  // (the later ones have a negative age there), so it shows what is kept.
  EXPECT_EQ(counter.GetPresentStatsAt(kBase).presents_last_second, 2.0);
  counter.RecordPresentAt(kBase + kSecond + 1);
  EXPECT_EQ(counter.GetPresentStatsAt(kBase).presents_last_second, 2.0);
  ExpectStats(counter.GetPresentStatsAt(kBase + kSecond + 1), 1e-6, 2.0, 3);
}

TEST(PresentCounterTest, OldEntriesAgeOutOfTheSnapshotButTheTotalStays) {
  PresentCounter counter;
  for (int i = 0; i < 30; ++i) counter.RecordPresentAt(kBase + i * kPeriod60);
  const std::int64_t last = kBase + 29 * kPeriod60;
  ExpectStats(counter.GetPresentStatsAt(last + 2 * kSecond), 0.0, 0.0, 30);
  // Recording again starts a fresh second; the total goes on.
  counter.RecordPresentAt(last + 2 * kSecond);
  ExpectStats(counter.GetPresentStatsAt(last + 2 * kSecond), 0.0, 1.0, 31);
}

// Faster than the ring holds: the ring keeps the newest 4096 events, so the snapshot counts 4096
// and the mean interval is that of the newest events; the total counts every one.
TEST(PresentCounterTest, AboveCapacityTheRingKeepsTheNewestEvents) {
  // Stated here rather than read from the class: a smaller ring would count fewer events of a
  // source up to 4 kHz than it makes.
  constexpr std::int64_t kCapacity = 4096;
  constexpr std::int64_t kFast = 1'000;  // a million events a second
  constexpr std::int64_t kFaster = 500;
  PresentCounter counter;
  std::int64_t now = kBase;
  // Exactly full: every event counts.
  for (std::int64_t i = 0; i < kCapacity; ++i) counter.RecordPresentAt(now += kFast);
  ExpectStats(counter.GetPresentStatsAt(now), kFast / 1e6, static_cast<double>(kCapacity),
              kCapacity);
  // One event more pushes out the oldest, not the newest.
  counter.RecordPresentAt(now += kFaster);
  ExpectStats(counter.GetPresentStatsAt(now),
              static_cast<double>((kCapacity - 2) * kFast + kFaster) / 1e6 / (kCapacity - 1),
              static_cast<double>(kCapacity), kCapacity + 1);
  // A full second of a million events a second, after the faster run: only the newest count.
  for (std::int64_t i = 0; i < 3 * kCapacity; ++i) counter.RecordPresentAt(now += kFaster);
  for (std::int64_t i = 0; i < kSecond / kFast; ++i) counter.RecordPresentAt(now += kFast);
  const std::uint64_t total = 4 * kCapacity + 1 + kSecond / kFast;
  ExpectStats(counter.GetPresentStatsAt(now), kFast / 1e6, static_cast<double>(kCapacity), total);
  // A snapshot dated back counts every stored entry: never more than the capacity.
  EXPECT_EQ(counter.GetPresentStatsAt(kBase).presents_last_second, static_cast<double>(kCapacity));
  // Half a second later the newest entries are still within the second; the rate does not grow
  // past what the ring holds, and the history ages out as usual.
  ExpectStats(counter.GetPresentStatsAt(now + kSecond / 2), kFast / 1e6,
              static_cast<double>(kCapacity), total);
  ExpectStats(counter.GetPresentStatsAt(now + 2 * kSecond), 0.0, 0.0, total);
  counter.RecordPresentAt(now + 2 * kSecond);
  ExpectStats(counter.GetPresentStatsAt(now + 2 * kSecond), 0.0, 1.0, total + 1);
  EXPECT_EQ(counter.GetPresentStatsAt(kBase).presents_last_second, 1.0);
}

TEST(PresentCounterTest, ConcurrentRecordersAndReadersOnTheClock) {
  PresentCounter counter;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&counter] {
      for (int n = 0; n < kEach; ++n) counter.RecordPresent();
    });
  }
  std::jthread reader([&counter] {
    std::uint64_t seen = 0;
    for (int n = 0; n < 500; ++n) {
      const PresentStats stats = counter.GetPresentStats();
      EXPECT_GE(stats.total_presents, seen);  // never goes back
      EXPECT_LE(stats.presents_last_second, static_cast<double>(stats.total_presents));
      seen = stats.total_presents;
    }
  });
  threads.clear();
  reader.join();
  const PresentStats stats = counter.GetPresentStats();
  EXPECT_EQ(stats.total_presents, std::uint64_t{kThreads * kEach});
  EXPECT_GT(stats.presents_last_second, 0.0);
  EXPECT_LE(stats.presents_last_second, double{kThreads * kEach});
}

}  // namespace
}  // namespace vek::gpu
