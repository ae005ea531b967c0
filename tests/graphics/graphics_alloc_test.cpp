// The guest's register traffic and the presentation loop in steady state allocate nothing. This
// binary routes every allocation to the block allocator, whose call count shows any.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>

#include <cstdlib>
#endif

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/present_counter.h"
#include "graphics_test_support.h"
#include "hostsim/scripted_driver.h"
#include "vekbase/block_stats.h"

namespace vek::gpu {
namespace {

using hostsim::DriverCall;
using hostsim::ScriptedDriver;
using testing::kLongWait;

std::uint64_t AllocationCalls() { return memory::GetBlockStats().total_calls; }

// Guest memory that only counts, so the measurement sees the graphics code alone.
class CountingMemory final : public IGuestMemory {
 public:
  Result<> Write32(std::uint32_t, std::uint32_t value) override {
    ++writes;
    last = value;
    return {};
  }
  std::uint64_t writes = 0;
  std::uint32_t last = 0;
};

TEST(GraphicsAllocTest, NullGraphicsRegisterTrafficAllocatesNothing) {
  CountingMemory memory;
  GraphicsSystem system;
  ASSERT_TRUE(system.InitializeDisplay(DisplayMode{0, 1280, 720, 60.0f}, &memory, 0, 0));
  system.EnableRingBufferRPtrWriteBack(0xA0001000, 6);

  std::uint32_t sum = 0;
  const std::uint64_t before = AllocationCalls();
  for (std::uint32_t i = 0; i < 500'000; ++i) {
    const std::uint32_t index = (i * 2654435761u) & 0x7FFF;  // half of them beyond the file
    system.WriteRegister(index, i);
    system.WriteRegister(0x1C5, i);
    sum += system.ReadRegister(index) + system.ReadRegister(0x1961);
  }
  const std::uint64_t after = AllocationCalls();
  EXPECT_EQ(after, before);
  EXPECT_GE(memory.writes, 500'000u);  // the pointer register, and index 0x1C5 now and then
  EXPECT_NE(sum, 0u);
}

// The loop's own steady state with statistics off: paced waits, requests, frames, the hook,
// presents, the frame limit and the idle step. Every event is signalled, so each iteration also
// records one in the present counter.
TEST(GraphicsAllocTest, PresentLoopAllocatesNothingInSteadyState) {
  const struct {
    const char* name;
    const char* frame_limit;
    bool has_frame;
    DriverCall counted;
    std::size_t iterations;
  } cases[] = {
      {"presents", "0", true, DriverCall::kPresent, 300},
      {"presents with a frame limit", "1000", true, DriverCall::kPresent, 300},
      {"idle", "0", false, DriverCall::kWaitForVblank, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver(ScriptedDriver::Options{.log_capacity = std::size_t{1} << 16});
    // Each WaitForVblank comes back after about 1 ms with a vblank that has just passed (a 1 ms
    // period, so the paced wait is short), so the loop cannot outrun the measurement. A source
    // without captures is copied without allocating.
    driver.SetVblankSource([](std::uint32_t) -> std::optional<VblankInfo> {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return VblankInfo{1, SteadyNow(), 1'000'000};
    });
    driver.SetHasFrame(c.has_frame);
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("frame_limit", c.frame_limit);
    settings.Set("present_pacing_stats", "false");
    std::uint64_t hook_calls = 0;
    system.SetPresentHook([&hook_calls](IDriverPresentation&) { ++hook_calls; });
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(c.counted, 10, kLongWait));

    const std::uint64_t before = AllocationCalls();
    const std::size_t first = driver.Count(c.counted);
    system.PostRequest(1, 2);
    const bool reached = driver.WaitForCount(c.counted, first + c.iterations, kLongWait);
    const std::uint64_t after = AllocationCalls();
    system.DetachDriver();
    ASSERT_TRUE(reached);
    EXPECT_EQ(after, before);
    EXPECT_EQ(driver.Count(DriverCall::kApplyRequest), 1u);
    EXPECT_EQ(hook_calls, driver.Count(DriverCall::kPresent));
    EXPECT_EQ(system.GetPresentStats().total_presents, driver.Count(DriverCall::kWaitForVblank));
  }
}

// A driver whose WaitForVblank returns at once, again and again, signalled with period 0 or
// unsignalled, and always has a frame: the loop presents as fast as the driver lets it. Nothing
// grows and nothing is allocated however many iterations it makes, the present counter holds no
// more than its ring, and the control thread's hook changes and the stop still go through.
TEST(GraphicsAllocTest, DriverReturningAtOnceAllocatesNothingAndStopsPromptly) {
  constexpr std::size_t kIterations = 20'000;  // the ring wraps several times
#if defined(__linux__)
  // A thread that never blocks is moved out of real-time by its guard, and the move allocates (on
  // the guard's thread), which this process-wide count would take for the loop's: the thread stays
  // fair-scheduled here, with no real-time priority by the limits, no capability and no bus.
  const testing::WithoutNiceCapability no_capability;
  rlimit priority{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &priority), 0);
  const rlimit no_priority{0, priority.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &no_priority), 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vekgpu-test-bus", 1);
#endif
  for (const std::uint8_t signalled : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(signalled));
    // The log keeps its first entries only, so the driver allocates nothing either.
    ScriptedDriver driver(ScriptedDriver::Options{.log_capacity = 64, .log_only_capacity = true});
    driver.SetVblankSource([signalled](std::uint32_t) -> std::optional<VblankInfo> {
      return VblankInfo{signalled, 0, 0};
    });
    GraphicsSystem system;
    std::atomic<std::uint64_t> hook_calls{0};
    system.SetPresentHook([&hook_calls](IDriverPresentation&) { ++hook_calls; });
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 100, kLongWait));

    const std::uint64_t before = AllocationCalls();
    const std::size_t first = driver.Count(DriverCall::kPresent);
    system.PostRequest(1, 2);
    const bool reached = driver.WaitForCount(DriverCall::kPresent, first + kIterations, kLongWait);
    const std::uint64_t after = AllocationCalls();
    ASSERT_TRUE(reached);
    EXPECT_EQ(after, before);
    EXPECT_LE(system.GetPresentStats().presents_last_second,
              static_cast<double>(PresentCounter::kCapacity));

    // The control thread's part of a stop while the loop spins: the hook is replaced and removed,
    // then the driver detached; each waits for one iteration at most.
    const auto stopping = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      system.SetPresentHook([&hook_calls](IDriverPresentation&) { ++hook_calls; });
    }
    system.SetPresentHook({});
    const std::uint64_t hook_calls_at_removal = hook_calls.load();
    system.DetachDriver();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(hook_calls.load(), hook_calls_at_removal);
    EXPECT_EQ(driver.Count(DriverCall::kApplyRequest), 1u);
    const PresentStats stats = system.GetPresentStats();
    EXPECT_EQ(stats.total_presents, signalled == 1 ? driver.Count(DriverCall::kWaitForVblank) : 0);
    EXPECT_LE(stats.presents_last_second, static_cast<double>(PresentCounter::kCapacity));
  }
#if defined(__linux__)
  (void)setrlimit(RLIMIT_RTPRIO, &priority);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
#endif
}

}  // namespace
}  // namespace vek::gpu
