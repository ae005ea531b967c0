// The presentation thread's paced wait against the scripted driver: a driver's vblank period, sane
// or not, cannot hold the thread or its stop, and the thread asks for its scheduling once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/paced_wait.h"
#include "graphics/pacing.h"
#include "graphics/sched_attr.h"
#include "graphics_test_support.h"
#include "hostsim/scripted_driver.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
    settings.Set("present_pacing_offset_us", "100000");
    const std::int64_t vblank = SteadyNow() + c.vblank_from_now;
    for (int i = 0; i < 3; ++i) {
      driver.QueueVblank(VblankInfo{1, vblank + i * (c.period / 4), c.period});
      driver.QueueHasFrame(true);
    }
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 3, kLongWait));
    const std::int64_t detaching = SteadyNow();
    system.DetachDriver();
    // Loose, for a loaded machine: no wait of the offset or a period is anywhere near it.
    EXPECT_LT(SteadyNow() - detaching, 2 * kSecond);
    const auto waits = driver.CallsOf(DriverCall::kWaitForVblank);
    const auto presents = driver.CallsOf(DriverCall::kPresent);
    ASSERT_GE(presents.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // A wait would be about the 100 ms offset.
      EXPECT_LT(presents[i].time - waits[i].time, 80 * kMs) << "present " << i;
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
  system.PostRequest(1, 2);
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, 1, kLongWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // well inside the wait
  system.DetachDriver();
  const std::int64_t detached = SteadyNow();
  EXPECT_LT(detached, vblank + period - 100 * kMs) << "the stop waited for the target";
  // The iteration the stop cut short goes on as any does: it hands over the posted request and
  // presents its ready frame, and the thread ends after it.
  EXPECT_EQ(driver.Count(DriverCall::kApplyRequest), 1u);
  EXPECT_EQ(driver.Count(DriverCall::kPresent), 1u);
}

// A vblank that puts its target more than two periods ahead gets no wait, and its target is
// forgotten: the normal vblanks after it are paced to their own targets again, not moved on past
// the far one (which would take them too far ahead as well, and leave them unpaced). A wait never
// ends before its target, so the bounds hold on a loaded machine.
TEST(PresentWaitTest, AfterAFarAheadVblankTheNextOnesArePacedAgain) {
  constexpr std::int64_t kPeriod = 200 * kMs;
  constexpr std::int64_t kOffset = 150 * kMs;
  ScriptedDriver driver;
  driver.SetHasFrame(false);
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pacing_offset_us", "150000");
  const std::int64_t now = SteadyNow();
  for (const std::int64_t vblank : {now + 10 * kPeriod, now, now + kPeriod}) {
    driver.QueueVblank(VblankInfo{1, vblank, kPeriod});
    driver.QueueHasFrame(true);
  }
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 3, kLongWait));
  system.DetachDriver();
  const auto presents = driver.CallsOf(DriverCall::kPresent);
  ASSERT_GE(presents.size(), 3u);
  EXPECT_LT(presents[0].time, now + 2 * kPeriod) << "the far-ahead vblank was waited for";
  EXPECT_GE(presents[1].time, now + kOffset);
  EXPECT_GE(presents[2].time, now + kPeriod + kOffset);
}

#if defined(__linux__)
// What the presentation thread's scheduling is, seen from inside its present hook.
struct Seen {
  long slack = -1;
  std::int64_t runtime = -1;
  int policy = -1;
  std::uint32_t priority = 0;
  int nice = 0;
};
Seen SchedulingOfThePresentationThread() {
  ScriptedDriver driver;
  GraphicsSystem system;
  Seen seen;
  std::atomic<bool> done{false};
  system.SetPresentHook([&](IDriverPresentation&) {
    if (done.load()) return;
    seen.slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    detail::SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0u) == 0) {
      seen.runtime = static_cast<std::int64_t>(attr.sched_runtime);
      seen.policy = static_cast<int>(attr.sched_policy);
      seen.priority = attr.sched_priority;
    }
    done.store(true);
  });
  EXPECT_TRUE(system.AttachDriver(&driver).has_value());
  EXPECT_TRUE(driver.WaitForCount(DriverCall::kPresent, 2, kLongWait));
  system.DetachDriver();
  return seen;
}

// The process's real-time limits for the length of a test, then as they were.
class RealtimeLimits {
 public:
  RealtimeLimits() {
    getrlimit(RLIMIT_RTPRIO, &priority_);
    getrlimit(RLIMIT_RTTIME, &cpu_time_);
  }
  ~RealtimeLimits() {
    setrlimit(RLIMIT_RTPRIO, &priority_);
    setrlimit(RLIMIT_RTTIME, &cpu_time_);
  }
  bool Set(rlim_t priority, rlim_t cpu_time) {
    const rlimit p{priority, priority};
    const rlimit t{cpu_time, cpu_time};
    return setrlimit(RLIMIT_RTPRIO, &p) == 0 && setrlimit(RLIMIT_RTTIME, &t) == 0;
  }

 private:
  rlimit priority_{};
  rlimit cpu_time_{};
};

// The limits that decide the real-time priority are the soft ones, which the kernel enforces:
// each is lowered below its hard limit (which needs no privilege) and read back.
TEST(PresentWaitTest, RealtimeLimitsReadAreTheSoftOnes) {
  RealtimeLimits restore;
  const struct {
    const char* name;
    int resource;
    std::optional<std::uint64_t> detail::RealtimeLimits::*read;
  } cases[] = {
      {"priority", RLIMIT_RTPRIO, &detail::RealtimeLimits::priority},
      {"cpu time", RLIMIT_RTTIME, &detail::RealtimeLimits::cpu_time},
  };
  int lowered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit limit{};
    ASSERT_EQ(getrlimit(c.resource, &limit), 0);
    if (limit.rlim_max == 0) continue;  // nothing lies below it
    const rlim_t soft = limit.rlim_max == RLIM_INFINITY ? 5 : limit.rlim_max - 1;
    const rlimit lower{soft, limit.rlim_max};
    ASSERT_EQ(setrlimit(c.resource, &lower), 0);
    const std::optional<detail::RealtimeLimits> read = detail::SoftRealtimeLimits();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read).*c.read, std::optional<std::uint64_t>(soft));
    ++lowered;
  }
  if (lowered == 0) GTEST_SKIP() << "both hard limits are 0 here";
}

TEST(PresentWaitTest, PresentationThreadHasTheFinestTimerSlackAndTheShortSlice) {
  RealtimeLimits limits;
  ASSERT_TRUE(limits.Set(0, RLIM_INFINITY));  // lowering is always allowed
  const testing::WithoutNiceCapability fair_class_only;
  const Seen seen = SchedulingOfThePresentationThread();
  EXPECT_EQ(seen.slack, 1);
  EXPECT_EQ(seen.policy, SCHED_OTHER);
  // A kernel before 6.12 has no custom slice and refuses it; the thread goes on without. A thread
  // granted a lower nice value gives the slice back (thread_weight_test.cpp).
  if (testing::KernelHasCustomSlices() && seen.nice == 0) {
    EXPECT_EQ(seen.runtime, 100'000);
  }
}

// A real-time priority by the process's own limits only where they reach the guard's priority one
// above the thread's, and only under a real-time CPU time limit long enough to guard (the guard
// itself is realtime_guard_test.cpp's). Raising the limits needs privilege: without it, this is
// skipped.
TEST(PresentWaitTest, RealTimePriorityOnlyWhereTheLimitsGrantIt) {
  const struct {
    const char* name;
    rlim_t priority, cpu_time;
    bool realtime;
  } cases[] = {
      {"priority 2 granted", 2, RLIM_INFINITY, true},
      {"any priority granted", RLIM_INFINITY, RLIM_INFINITY, true},
      {"priority 1 only: no room for the guard", 1, RLIM_INFINITY, false},
      {"no priority granted", 0, RLIM_INFINITY, false},
      {"granted, with a 200 ms CPU time limit", 2, 200'000, true},
      {"granted, with a CPU time limit too short to guard", 2, 10'000, false},
  };
  const testing::WithoutNiceCapability limits_only;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealtimeLimits limits;
    if (!limits.Set(c.priority, c.cpu_time)) GTEST_SKIP() << "the limits cannot be raised here";
    const Seen seen = SchedulingOfThePresentationThread();
    EXPECT_EQ(seen.policy, c.realtime ? SCHED_RR : SCHED_OTHER);
    EXPECT_EQ(seen.priority, c.realtime ? 1u : 0u);
    EXPECT_EQ(seen.slack, 1);
  }
}
#endif

}  // namespace
}  // namespace vek::gpu
