// The presentation thread's paced wait against the scripted driver: a driver's vblank period, sane
// or not, cannot hold the thread or its stop, and the thread asks for its scheduling once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/pacing.h"
#include "graphics_test_support.h"
#include "hostsim/scripted_driver.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace vek::gpu {
namespace {

using hostsim::DriverCall;
using hostsim::DriverCallRecord;
using hostsim::ScriptedDriver;
using testing::kLongWait;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Periods slower than any display: each present follows its WaitForVblank without a wait, and a
// detach right after finds the thread in no long sleep. Before the bound, a 10 s period held the
// thread for seconds and INT64_MAX for ever.
TEST(PresentWaitTest, GarbagePeriodsAreNotWaitedFor) {
  const struct {
    const char* name;
    std::int64_t period;
    std::int64_t vblank_from_now;
  } cases[] = {
      {"just past the longest period", detail::kLongestPacedPeriodNs + 1, 0},
      {"10 s, vblank now", 10 * kSecond, 0},
      {"10 s, vblank a period ahead", 10 * kSecond, 10 * kSecond},
      {"1 h", 3600 * kSecond, 0},
      {"1 h, vblank an hour ahead", 3600 * kSecond, 3600 * kSecond},
      {"INT64_MAX", kMax, 0},
      {"INT64_MAX, vblank far ahead", kMax, kMax / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    driver.SetHasFrame(false);
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("present_pacing_offset_us", "5000");
    const std::int64_t vblank = SteadyNow() + c.vblank_from_now;
    for (int i = 0; i < 3; ++i) {
      driver.QueueVblank(VblankInfo{1, vblank + i * (c.period / 4), c.period});
      driver.QueueHasFrame(true);
    }
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 3, kLongWait));
    const std::int64_t detaching = SteadyNow();
    system.DetachDriver();
    // Loose, for a loaded machine: no wait of 5 ms or a period is anywhere near it.
    EXPECT_LT(SteadyNow() - detaching, 2 * kSecond);
    const auto waits = driver.CallsOf(DriverCall::kWaitForVblank);
    const auto presents = driver.CallsOf(DriverCall::kPresent);
    ASSERT_GE(presents.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // The wait would be at least the 5 ms offset; a loaded machine rarely adds that much.
      EXPECT_LT(presents[i].time - waits[i].time, 5 * kMs) << "present " << i;
    }
  }
}

// The slowest period still followed (4 Hz) waits up to two of its periods: a stop during that wait
// is seen within a slice, not at the target.
TEST(PresentWaitTest, StopEndsTheLongestPacedWaitBeforeItsTarget) {
  ScriptedDriver driver;
  driver.SetHasFrame(false);
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pacing_offset_us", "0");  // the next vblank
  const std::int64_t period = detail::kLongestPacedPeriodNs;
  // The target: the vblank after one just under a period from now, about 490 ms ahead.
  const std::int64_t vblank = SteadyNow() + period - 10 * kMs;
  driver.QueueVblank(VblankInfo{1, vblank, period});
  driver.QueueHasFrame(true);
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, 1, kLongWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // well inside the wait
  system.DetachDriver();
  const std::int64_t detached = SteadyNow();
  EXPECT_LT(detached, vblank + period - 100 * kMs) << "the stop waited for the target";
  // The iteration the stop cut short goes on as any does, and ends the thread after its present.
  EXPECT_LE(driver.Count(DriverCall::kPresent), 1u);
}

#if defined(__linux__)
// The scheduling the kernel's struct sched_attr reports (its first version).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

TEST(PresentWaitTest, PresentationThreadHasTheFinestTimerSlackAndTheShortSlice) {
  ScriptedDriver driver;
  GraphicsSystem system;
  std::atomic<long> slack{-1};
  std::atomic<std::int64_t> runtime{-1};
  std::atomic<int> policy{-1};
  system.SetPresentHook([&](IDriverPresentation&) {
    slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0u) == 0) {
      runtime = static_cast<std::int64_t>(attr.sched_runtime);
      policy = static_cast<int>(attr.sched_policy);
    }
  });
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 2, kLongWait));
  system.DetachDriver();
  EXPECT_EQ(slack.load(), 1);
  EXPECT_EQ(policy.load(), SCHED_OTHER);
  // A kernel before 6.12 has no custom slice and refuses it; the thread goes on without.
  utsname name{};
  int major = 0, minor = 0;
  if (uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
      (major > 6 || (major == 6 && minor >= 12))) {
    EXPECT_EQ(runtime.load(), 100'000);
  }
}
#endif

}  // namespace
}  // namespace vek::gpu
