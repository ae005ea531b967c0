/*
 * Pins down a driver that does nothing: its calls succeed at once, while no vblank, frame or Xenos
 * interface comes out of it.
 */
#include "hostsim/no_op_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

namespace vek::hostsim {
namespace {

static_assert(std::is_base_of_v<IDriver, NoOpDriver>);
// Checked at compile time, so deriving from IDriverPresentation by accident stops the build.
static_assert(!std::is_base_of_v<IDriverPresentation, NoOpDriver>);

TEST(NoOpDriverTest, EveryCallSucceedsAtOnceWithNothingToShow) {
  NoOpDriver driver;
  EXPECT_TRUE(driver.Start(PresentationSurface{}));
  // Null guest memory is accepted here.
  EXPECT_TRUE(driver.InitializeDisplay(DisplayMode{}, nullptr, 0x1000, 256));
  EXPECT_EQ(driver.GetXenosControl(), nullptr);
  const auto begin = std::chrono::steady_clock::now();
  const VblankInfo info = driver.WaitForVblank(5000);
  // Answers at once: far less than the five seconds asked for, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(info.signalled, 0);
  EXPECT_EQ(info.vblank_time, 0);
  EXPECT_EQ(info.vblank_period, 0);
  EXPECT_TRUE(driver.ApplyRequest(1, 2));
  EXPECT_FALSE(driver.HasFrame());
  EXPECT_TRUE(driver.Present());
  driver.ReleaseDisplay(0x1000);
  EXPECT_TRUE(driver.Shutdown());
}

}  // namespace
}  // namespace vek::hostsim
