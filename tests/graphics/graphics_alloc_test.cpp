// The guest's register traffic and the presentation loop in steady state allocate nothing. This
// binary routes every allocation to the block allocator, whose call count shows any.
#include <gtest/gtest.h>

#include <cstdint>

#include "graphics/graphics_system.h"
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

// The loop's own steady state with statistics off: waits, requests, frames, the hook, presents,
// the frame limit and the idle step. Events stay unsignalled: the present counter keeps a second
// of history in a deque, whose nodes come and go as events are recorded.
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
      {"idle", "0", false, DriverCall::kWaitForVblank, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each WaitForVblank comes back after about 1 ms, so the loop cannot outrun the measurement.
    ScriptedDriver driver(ScriptedDriver::Options{.log_capacity = std::size_t{1} << 16});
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
  }
}

}  // namespace
}  // namespace vek::gpu
