/*
 * Checks a graphics system with no driver attached: its starting state, how the driver setting
 * becomes a driver name, its two interfaces, present counting and the present hook. Type
 * properties are asserted at compile time, so a violation stops the build before a test runs. Each
 * test builds its own system, so neither settings nor counts carry over between them.
 */
#include "graphics/graphics_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "graphics_test_support.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"

namespace vek::gpu {
namespace {

// The core's owner field points back at its system, so a copied or moved system would hold a core
// that still names the old object.
static_assert(!std::is_copy_constructible_v<GraphicsSystem>);
static_assert(!std::is_move_constructible_v<GraphicsSystem>);
static_assert(!std::is_copy_assignable_v<GraphicsSystem>);
static_assert(std::has_virtual_destructor_v<IGraphicsSystem>);
static_assert(std::has_virtual_destructor_v<IGraphicsControl>);
static_assert(std::is_base_of_v<IGraphicsSystem, GraphicsSystem> &&
              std::is_base_of_v<IGraphicsControl, GraphicsSystem>);

#if defined(_WIN32)
constexpr char kDefaultDriver[] = "d3d12";
#else
constexpr char kDefaultDriver[] = "vulkan";
#endif

TEST(GraphicsSystemTest, NewSystemStartsEmpty) {
  GraphicsSystem system;
  EXPECT_FALSE(system.HasDriver());
  EXPECT_EQ(system.DriverName(), kDefaultDriver);
  const PresentStats stats = system.GetPresentStats();
  EXPECT_EQ(stats.mean_interval_ms, 0.0);
  EXPECT_EQ(stats.presents_last_second, 0.0);
  EXPECT_EQ(stats.total_presents, 0u);

  const GraphicsCore& core = system.Core();
  EXPECT_EQ(core.owner, &system);
  EXPECT_EQ(core.attached_driver, nullptr);
  EXPECT_EQ(core.xenos_control, nullptr);
  EXPECT_FALSE(core.present_thread.Joinable());
  EXPECT_FALSE(core.stop_wait_hook);
  EXPECT_FALSE(core.present_hook);
  EXPECT_FALSE(core.request_pending);
  EXPECT_EQ(core.display_mode.word0, 0u);
  EXPECT_EQ(core.display_mode.width, 1280u);
  EXPECT_EQ(core.display_mode.height, 720u);
  EXPECT_EQ(core.display_mode.refresh_rate, 60.0f);
  EXPECT_EQ(core.guest_memory, nullptr);
  EXPECT_EQ(core.writeback_address, 0u);
  // ASSERT stops at the first nonzero word, where EXPECT would report each one.
  for (const auto& word : core.registers.words) ASSERT_EQ(word.load(), 0u);
  EXPECT_GE(sizeof(GraphicsCore), 64u * 1024u);
}

TEST(GraphicsSystemTest, DriverNameReplacesOnlyTheExactAny) {
  const struct {
    const char* configured;
    std::string expected;
  } cases[] = {
      {"any", kDefaultDriver}, {"vulkan", "vulkan"}, {"d3d12", "d3d12"}, {"null", "null"},
      {"none", "none"},        {"ANY", "ANY"},       {"Any", "Any"},     {" any", " any"},
      {"any ", "any "},        {"an", "an"},         {"", ""},
  };
  GraphicsSystem system;
  // Declared after the system so that it is destroyed first: its destructor still unregisters the
  // system's settings.
  testing::SettingsDriver settings(system);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    settings.Set("driver", c.configured);
    EXPECT_EQ(system.DriverName(), c.expected);
  }
}

TEST(GraphicsSystemTest, BothInterfacesLeadToOneObjectAndDestroyIt) {
  auto* system = new GraphicsSystem;
  IGraphicsSystem* as_system = system;
  IGraphicsControl* as_control = system;
  // The second base may sit at another address inside the object; casting both back to
  // GraphicsSystem undoes that offset before comparing.
  EXPECT_EQ(static_cast<GraphicsSystem*>(as_control), static_cast<GraphicsSystem*>(as_system));
  EXPECT_EQ(&as_system->GetSettings(), &system->GetSettings());
  delete as_control;  // the whole object goes, through the second base
}

TEST(GraphicsSystemTest, PresentsRecordedByTheHostAreCounted) {
  GraphicsSystem system;
  system.RecordPresent();
  system.RecordPresent();
  const PresentStats stats = system.GetPresentStats();
  EXPECT_EQ(stats.total_presents, 2u);
  // A count, not a rate derived from the interval: two presents moments apart give 2.0.
  EXPECT_EQ(stats.presents_last_second, 2.0);
}

TEST(GraphicsSystemTest, SetPresentHookReplacesAndRemovesTheHook) {
  struct Tracker {
    int* destroyed;
    ~Tracker() { ++*destroyed; }
  };
  // Declared before the system, so it outlives any hook the system still holds.
  int destroyed = 0;
  GraphicsSystem system;
  // Copies of the lambda share one Tracker, so the counter rises once, when the last copy goes.
  system.SetPresentHook([t = std::make_shared<Tracker>(&destroyed)](IDriverPresentation&) {});
  EXPECT_TRUE(system.Core().present_hook);
  system.SetPresentHook([](IDriverPresentation&) {});
  EXPECT_EQ(destroyed, 1);
  system.SetPresentHook({});
  EXPECT_FALSE(system.Core().present_hook);
}

}  // namespace
}  // namespace vek::gpu
