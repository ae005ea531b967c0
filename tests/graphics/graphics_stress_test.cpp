// Everything at once, for ThreadSanitizer: guest threads hammer the registers (the ring-buffer
// pointer with write-back on among them), the host commits the four pacing settings and reads the
// present statistics, and the presentation thread runs against the simulated driver; then the
// driver is detached. A host thread polls HasDriver from before the attach to after the detach.
// No race, and no lost write-back: guest memory holds the last pointer written. The null graphics
// variant runs the same guest traffic with no driver attached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics_system.h"
#include "graphics_test_support.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"

namespace vek::gpu {
namespace {

constexpr std::uint32_t kRingPointer = 0x1C5;
constexpr std::uint32_t kWritebackAddress = 0xA000F000;  // lands at 0xF000
constexpr std::uint32_t kWritebackGuestAddress = 0x0000F000;
constexpr int kGuestThreads = 4;
// How long the guests run; at least this many writes of the pointer are made.
constexpr std::chrono::milliseconds kGuestTime{500};
constexpr std::uint32_t kMinPointerWrites = 10'000;

// Runs the guest threads, a settings thread and a statistics reader against `system` until the
// guests are done; returns the last ring-buffer pointer written.
std::uint32_t RunGuestTraffic(GraphicsSystem& system) {
  testing::SettingsDriver settings(system);
  std::atomic<bool> guests_done{false};

  std::jthread settings_thread([&] {
    const char* const frame_limits[] = {"0", "240", "1000", "-1", "60"};
    const char* const offsets[] = {"0", "5000", "100000", "-1", "2500"};
    const char* const flags[] = {"true", "false"};
    for (int i = 0; !guests_done.load(); ++i) {
      settings.Set("frame_limit", frame_limits[i % 5]);
      settings.Set("present_pacing_offset_us", offsets[i % 5]);
      settings.Set("present_pace_to_guest_vblank", flags[i % 2]);
      settings.Set("present_pacing_stats", flags[(i / 2) % 2]);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::jthread stats_thread([&] {
    std::uint64_t last_total = 0;
    while (!guests_done.load()) {
      const PresentStats stats = system.GetPresentStats();
      EXPECT_GE(stats.total_presents, last_total);
      last_total = stats.total_presents;
      EXPECT_GE(stats.presents_last_second, 0.0);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  std::uint32_t last_pointer = 0;
  const auto until = std::chrono::steady_clock::now() + kGuestTime;
  const auto running = [until](std::uint32_t i) {
    return i % 256 != 0 || std::chrono::steady_clock::now() < until;
  };
  {
    std::vector<std::jthread> guests;
    for (int g = 0; g < kGuestThreads; ++g) {
      guests.emplace_back([&system, &last_pointer, &running, g] {
        std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(g + 1);
        if (g == 0) {
          // The one writer of the ring-buffer pointer, as the title's ring owner.
          std::uint32_t i = 1;
          for (; i < kMinPointerWrites || running(i); ++i) {
            system.WriteRegister(kRingPointer, i);
            if (i % 8 == 0) system.ReadRegister(kRingPointer);
          }
          last_pointer = i - 1;
          return;
        }
        for (std::uint32_t i = 1; running(i); ++i) {
          seed = seed * 1664525u + 1013904223u;
          std::uint32_t index = seed >> 17;  // 0 .. 0x7FFF: half beyond the file
          if (index == kRingPointer) ++index;
          if (seed & 1) {
            system.WriteRegister(index, seed);
          } else {
            system.ReadRegister(index);
          }
          if (i % 64 == 0) system.PostRequest(seed, i);
        }
      });
    }
  }
  guests_done = true;
  return last_pointer;
}

TEST(GraphicsStressTest, GuestsHostAndPresentationThreadTogether) {
  testing::LogCapture log;  // the statistics line may come; it must not race
  hostsim::GuestMemory memory(0x10000);
  hostsim::SimulatedDriverConfig config;
  config.vblank_hz = 240.0;
  config.frame_mean_ms = 2.0;
  config.frame_jitter_ms = 1.0;
  hostsim::SimulatedDriver driver(config);
  const std::shared_ptr<hostsim::SimulatedGpu> gpu = driver.gpu();

  GraphicsSystem system;
  // The poller sees the driver come and go, and nothing else.
  std::atomic<bool> polling{true};
  std::atomic<int> changes{0};
  std::jthread poller([&] {
    bool last_seen = false;
    while (polling.load()) {
      const bool seen = system.HasDriver();
      if (seen != last_seen) ++changes;
      last_seen = seen;
    }
  });
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(system.InitializeDisplay(DisplayMode{0, 1280, 720, 60.0f}, &memory, 0, 0));
  system.EnableRingBufferRPtrWriteBack(kWritebackAddress, 6);

  const std::uint32_t last = RunGuestTraffic(system);
  system.DetachDriver();
  EXPECT_FALSE(system.HasDriver());
  polling = false;
  poller.join();
  EXPECT_LE(changes.load(), 2) << "HasDriver changed without an attach or a detach";

  const Result<std::uint32_t> written_back = memory.Read32(kWritebackGuestAddress);
  ASSERT_TRUE(written_back.has_value());
  EXPECT_EQ(*written_back, last);
  EXPECT_EQ(gpu->Counters().write_back_failures, 0u);
  EXPECT_EQ(gpu->Counters().write_backs, last);
  EXPECT_GT(gpu->Counters().waits, 0u);
}

TEST(GraphicsStressTest, GuestsAndHostAgainstNullGraphics) {
  testing::LogCapture log;
  hostsim::GuestMemory memory(0x10000);
  GraphicsSystem system;
  ASSERT_TRUE(system.InitializeDisplay(DisplayMode{0, 1280, 720, 60.0f}, &memory, 0, 0));
  system.EnableRingBufferRPtrWriteBack(kWritebackAddress, 6);

  const std::uint32_t last = RunGuestTraffic(system);

  const Result<std::uint32_t> written_back = memory.Read32(kWritebackGuestAddress);
  ASSERT_TRUE(written_back.has_value());
  EXPECT_EQ(*written_back, last);
  EXPECT_EQ(system.ReadRegister(kRingPointer), last);
  EXPECT_EQ(memory.WriteCount(), last);
  EXPECT_EQ(memory.FailedWriteCount(), 0u);
  EXPECT_TRUE(log.sink().Records().empty());
  // The requests wait for a presentation thread.
  EXPECT_TRUE(system.Core().request_pending);
}

}  // namespace
}  // namespace vek::gpu
