// The 5-second pacing statistics line, end to end: a 60 Hz simulated title presented with pacing
// and statistics on writes one line through the module's category after about 5 seconds; the same
// title presented unpaced writes none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics_system.h"
#include "graphics_test_support.h"
#include "hostsim/simulated_driver.h"

namespace vek::gpu {
namespace {

constexpr char kPrefix[] = "Paced presentation 5s: ";

std::vector<hostsim::LogRecord> StatisticsLines(hostsim::CapturingSink& sink) {
  std::vector<hostsim::LogRecord> lines;
  for (hostsim::LogRecord& record : sink.Records()) {
    if (record.text.starts_with(kPrefix)) lines.push_back(std::move(record));
  }
  return lines;
}

TEST(PacingStatisticsLogTest, SixtyHertzTitleGivesOneLineEveryFiveSeconds) {
  testing::LogCapture log;
  hostsim::SimulatedDriverConfig config;
  config.vblank_hz = 60.0;
  config.frame_mean_ms = 4.0;
  config.frame_jitter_ms = 1.0;
  hostsim::SimulatedDriver driver(config);
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pacing_stats", "true");
  // Beside it, the same title unpaced: with statistics on, it still gathers none.
  hostsim::SimulatedDriver unpaced_driver(config);
  GraphicsSystem unpaced;
  testing::SettingsDriver unpaced_settings(unpaced);
  unpaced_settings.Set("present_pacing_stats", "true");
  unpaced_settings.Set("present_pace_to_guest_vblank", "false");
  ASSERT_TRUE(unpaced.AttachDriver(&unpaced_driver).has_value());

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  std::vector<hostsim::LogRecord> lines;
  while (lines.empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = StatisticsLines(log.sink());
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  system.DetachDriver();
  // The unpaced system started first, so a line of its own would be due by now; give it a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  unpaced.DetachDriver();
  lines = StatisticsLines(log.sink());

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(lines[0].level, log::Level::kInfo);
  EXPECT_EQ(lines[0].category, "gpu");
  unsigned frames = 0;
  double mean = 0, stdev = 0, max = 0;
  unsigned missed = 0;
  ASSERT_EQ(std::sscanf(lines[0].text.c_str(),
                        "Paced presentation 5s: %u frames, interval %lf ms mean, %lf ms stdev, "
                        "%lf ms max, %u vblanks without a new frame",
                        &frames, &mean, &stdev, &max, &missed),
            5)
      << lines[0].text;
  // About 300 frames at 16.667 ms; a loaded machine misses some vblanks, which lengthens the mean.
  EXPECT_GE(frames, 100u);
  EXPECT_LE(frames, 305u);
  EXPECT_GE(mean, 16.0);
  EXPECT_LE(mean, 50.0);
  EXPECT_GE(max, mean);
  EXPECT_GE(stdev, 0.0);
  EXPECT_LE(static_cast<int>(frames + missed), 315);
}

}  // namespace
}  // namespace vek::gpu
