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
  EXPECT_EQ(memory.writes, 500'000u);
  EXPECT_NE(sum, 0u);
}

// The loop's steady state with statistics off: waits, frames, the hook, presents, with pacing
// and a frame limit in play. Events are unsignalled (the present counter is measured on its own).
TEST(GraphicsAllocTest, PresentLoopAllocatesNothingInSteadyState) {
  const struct {
    const char* name;
    const char* frame_limit;
    bool signalled;  // events with pacing on and no vblank data: a paced iteration without a wait
  } cases[] = {
      {"unsignalled", "0", false},
      {"frame limit", "1000", false},
      {"paced, no vblank data", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver(ScriptedDriver::Options{.log_capacity = std::size_t{1} << 16});
    if (c.signalled) {
      driver.SetVblankSource([](std::uint32_t) -> std::optional<VblankInfo> {
        return VblankInfo{1, 0, 0};
      });
    }
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("frame_limit", c.frame_limit);
    settings.Set("present_pacing_stats", "false");
    std::uint64_t hook_calls = 0;
    system.SetPresentHook([&hook_calls](IDriverPresentation&) { ++hook_calls; });
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 50, kLongWait));

    const std::uint64_t before = AllocationCalls();
    const bool reached = driver.WaitForCount(DriverCall::kPresent, 350, kLongWait);
    const std::uint64_t after = AllocationCalls();
    system.DetachDriver();
    ASSERT_TRUE(reached);
    EXPECT_EQ(after, before);
    EXPECT_GE(hook_calls, 350u);
  }
}

}  // namespace
}  // namespace vek::gpu
