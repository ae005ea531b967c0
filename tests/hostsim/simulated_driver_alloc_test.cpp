// The presentation thread's calls into the simulated driver allocate nothing while tracing is off,
// so that a measurement of the module's allocations is not muddied by the driver.
#include <gtest/gtest.h>

#include <memory>

#include "hostsim/simulated_driver.h"
#include "vekbase/block_stats.h"

namespace vek::hostsim {
namespace {

std::uint64_t AllocationCalls() { return memory::GetBlockStats().total_calls; }

TEST(SimulatedDriverAllocTest, AccountingSeesThisProcess) {
  const std::uint64_t before = AllocationCalls();
  auto probe = std::make_unique<int>(1);
  EXPECT_GT(AllocationCalls(), before);
}

TEST(SimulatedDriverAllocTest, HotCallsDoNotAllocateWithoutTracing) {
  SimulatedDriver driver({.vblank_hz = 1000.0, .frames = FrameSource::kSubmitted});
  IXenosControl& xenos = *driver.GetXenosControl();
  const std::uint64_t before = AllocationCalls();
  for (std::uint32_t i = 0; i < 200; ++i) {
    (void)driver.WaitForVblank(1);
    (void)driver.ApplyRequest(i, i);
    xenos.WriteRegister(kFrameDoneRegister, i);
    xenos.WriteRegister(0x100, i);
    (void)xenos.ReadRegister(0x100);
    if (driver.HasFrame()) (void)driver.Present();
  }
  const std::uint64_t after = AllocationCalls();
  EXPECT_EQ(after, before);
  EXPECT_EQ(driver.gpu()->PresentCount(), 200u);
}

}  // namespace
}  // namespace vek::hostsim
