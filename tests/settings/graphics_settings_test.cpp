/*
 * Checks the graphics settings group against one table of expected settings, from the values it
 * starts with to the order in which it lets go of its settings. ExpectedSettings() holds a row per
 * setting in registration order; the listing test compares each registered setting with its row,
 * and the destruction test walks the same keys backwards. Parsing and committing go through the
 * SettingBase pointers the owner hands out, while live values are read back through the typed
 * members. A change to a key, default, range or description has to be made in the table as well.
 */
#include "settings/graphics_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vek::gpu {
namespace {

using ::testing::ElementsAreArray;

// The group is itself the owner its settings register with, so the tests call Settings() and
// Find() directly on it. Each setting reports the group's address as its owner, an address that a
// copied or moved group would not share, hence neither is allowed.
static_assert(std::is_base_of_v<SettingOwner, GraphicsSettings>);
static_assert(std::has_virtual_destructor_v<GraphicsSettings>);
static_assert(!std::is_copy_constructible_v<GraphicsSettings>);
static_assert(!std::is_move_constructible_v<GraphicsSettings>);
static_assert(std::is_default_constructible_v<GraphicsSettings>);

// Taken from a default-constructed SettingConstraints, so rows whose setting chooses no code
// follow the default instead of repeating its number.
constexpr std::uint8_t kUnsetCode = SettingConstraints{}.code;

// What the base library must hold for each setting, in the order it must receive them.
struct Expected {
  // A function instead of a pointer to member, because the members have different Setting<T> types
  // and one member pointer type could not name them all. The captureless lambdas in the table
  // convert to it.
  SettingBase& (*member)(GraphicsSettings&);
  // Views a string literal, so a key copied out of a row stays valid after the table itself is
  // gone. The destruction test relies on this.
  std::string_view key;
  // Written as a bare number, not an enumerator, so that renumbering SettingType fails the listing
  // test: 0 for bool, 1 for int, 5 for double and 6 for string.
  int type_code;
  std::string default_text;
  // Bounds are held as doubles for int settings too: the pacing offset's limits are 0.0 and
  // 100000.0. An empty optional means that no bound is recorded, which differs from a bound of
  // zero.
  std::optional<double> min;
  std::optional<double> max;
  std::uint8_t code;
  std::string_view description;
};

std::vector<Expected> ExpectedSettings() {
  using detail::RenderSetting;
  // Row order is part of what is tested. A new setting needs its row at the position where it
  // registers, otherwise the size check or the comparison at that index fails.
  return {
      {[](GraphicsSettings& g) -> SettingBase& { return g.driver; }, "driver", 6,
       RenderSetting(std::string("any")), std::nullopt, std::nullopt, 2,
       "Graphics driver within the title's family. Values are d3d12, vulkan, null, none for no "
       "driver in an app that does not require one, or any for d3d12 on Windows and vulkan "
       "elsewhere"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.vsync; }, "vsync", 0, RenderSetting(true),
       std::nullopt, std::nullopt, kUnsetCode, "Wait for vertical blank when presenting"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.frame_limit; }, "frame_limit", 5,
       RenderSetting(0.0), 0.0, 1000.0, kUnsetCode, "Most presents per second, 0 for no limit"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.present_pace_to_guest_vblank; },
       "present_pace_to_guest_vblank", 0, RenderSetting(true), std::nullopt, std::nullopt,
       kUnsetCode,
       "Present each title frame a fixed time after the guest vblank it follows, as the console's "
       "display flip does, instead of as soon as it is finished"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.present_pacing_offset_us; },
       "present_pacing_offset_us", 1, RenderSetting(5000), 0.0, 100000.0, kUnsetCode,
       "Present each paced frame this many microseconds after the guest vblank it follows, 0 for "
       "the next vblank. Frames that finish later wait a whole extra vblank"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.present_pacing_stats; },
       "present_pacing_stats", 0, RenderSetting(false), std::nullopt, std::nullopt, kUnsetCode,
       "Log paced present intervals and vblanks without a new frame every 5 seconds"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.resolution_scale_x; },
       "resolution_scale_x", 1, RenderSetting(1), 1.0, 8.0, 1, "Draw resolution scale X"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.resolution_scale_y; },
       "resolution_scale_y", 1, RenderSetting(1), 1.0, 8.0, 1, "Draw resolution scale Y"},
      {[](GraphicsSettings& g) -> SettingBase& { return g.anisotropic_override; },
       "anisotropic_override", 1, RenderSetting(3), -1.0, 5.0, kUnsetCode,
       "Anisotropic filtering, -1 for the title's choice, 0 for off, 1 to 5 for 1x to 16x"},
  };
}

TEST(GraphicsSettingsTest, NewGroupReadsItsDefaults) {
  GraphicsSettings settings;
  // Nothing has been parsed or committed yet, so these reads show that a default is live from
  // construction. The values are spelled out here, apart from the table, which goes through
  // RenderSetting.
  EXPECT_EQ(settings.driver.Get(), "any");
  EXPECT_EQ(settings.vsync.Get(), true);
  EXPECT_EQ(settings.frame_limit.Get(), 0.0);
  EXPECT_EQ(settings.present_pace_to_guest_vblank.Get(), true);
  EXPECT_EQ(settings.present_pacing_offset_us.Get(), 5000);
  EXPECT_EQ(settings.present_pacing_stats.Get(), false);
  EXPECT_EQ(settings.resolution_scale_x.Get(), 1);
  EXPECT_EQ(settings.resolution_scale_y.Get(), 1);
  EXPECT_EQ(settings.anisotropic_override.Get(), 3);
}

TEST(GraphicsSettingsTest, OwnerListsTheNineSettingsInOrder) {
  GraphicsSettings settings;
  EXPECT_EQ(settings.Name(), "gpu");
  const std::vector<Expected> expected = ExpectedSettings();
  const auto seen = settings.Settings();
  // Must stop the test on a mismatch: the loop below indexes `seen` up to the table's size and
  // would run past the end of a shorter list.
  ASSERT_EQ(seen.size(), expected.size());

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    SCOPED_TRACE(want.key);
    const SettingBase& got = *seen[i];
    // Comparing addresses catches two members registered in each other's place even where their
    // values agree, as with resolution_scale_x and resolution_scale_y, which share type, default,
    // range and code.
    EXPECT_EQ(&got, &want.member(settings));
    EXPECT_EQ(&got.Owner(), &settings);
    EXPECT_EQ(got.Key(), want.key);
    EXPECT_EQ(settings.Find(want.key), &got);
    EXPECT_EQ(static_cast<int>(got.Type()), want.type_code);
    EXPECT_EQ(got.Description(), want.description);
    EXPECT_EQ(got.Constraints().min, want.min);
    EXPECT_EQ(got.Constraints().max, want.max);
    EXPECT_EQ(got.Constraints().code, want.code);
    EXPECT_EQ(want.member(settings).RenderDefault(), want.default_text);
    // Render() shows the staged value, which still equals the default because nothing was parsed.
    EXPECT_EQ(want.member(settings).Render(), want.default_text);
  }
}

TEST(GraphicsSettingsTest, GroupAcceptsValuesItDoesNotJudge) {
  GraphicsSettings settings;
  // Numeric cases lie just outside the recorded range: resolution_scale_x allows 1 to 8 and gets
  // 0, resolution_scale_y gets 9. Where a key appears twice, the later row decides the value
  // checked at the end, so -1 for frame_limit is overwritten by 1000.5.
  const struct {
    std::string_view key;
    std::string_view text;
  } cases[] = {
      {"driver", "no such driver"},
      {"frame_limit", "-1"},
      {"frame_limit", "1000.5"},
      {"present_pacing_offset_us", "-1"},
      {"present_pacing_offset_us", "100001"},
      {"resolution_scale_x", "0"},
      {"resolution_scale_y", "9"},
      {"anisotropic_override", "-2"},
      {"anisotropic_override", "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::string(c.text));
    SettingBase* setting = settings.Find(c.key);
    ASSERT_NE(setting, nullptr);
    ASSERT_TRUE(setting->Parse(c.text));
    // Committing inside the loop makes each out-of-range value live in turn, so a check hidden in
    // either Parse or Commit would have its chance to interfere.
    setting->Commit();
  }
  // The last value committed to each key is live.
  EXPECT_EQ(settings.driver.Get(), "no such driver");
  EXPECT_EQ(settings.frame_limit.Get(), 1000.5);
  EXPECT_EQ(settings.present_pacing_offset_us.Get(), 100001);
  EXPECT_EQ(settings.resolution_scale_x.Get(), 0);
  EXPECT_EQ(settings.resolution_scale_y.Get(), 9);
  EXPECT_EQ(settings.anisotropic_override.Get(), 6);
}

TEST(GraphicsSettingsTest, DestructionReleasesSettingsLastFirstBeforeTheOwner) {
  // A probe rides in an observer of each setting. The setting releases its observers before it
  // leaves its owner, so each probe sees which settings the owner still lists when its own goes.
  struct Release {
    std::string_view key;
    std::vector<std::string_view> listed;
  };
  // The destructor may still use `owner`: the settings are members of the group and are destroyed
  // before its SettingOwner base, so the list it reads is alive while it shrinks.
  struct Probe {
    std::string_view key;
    const SettingOwner* owner;
    std::vector<Release>* releases;
    ~Probe() {
      Release release{key, {}};
      for (const SettingBase* s : owner->Settings()) release.listed.push_back(s->Key());
      releases->push_back(release);
    }
  };

  // Declared before the group so that it outlives it; the probes write here while the group is
  // being destroyed.
  std::vector<Release> releases;
  auto settings = std::make_unique<GraphicsSettings>();
  for (SettingBase* s : settings->Settings()) {
    // Shared so that copies of the observer hold one probe and its destructor runs once per
    // setting. The local share ends with the iteration, which leaves the observer to keep the
    // probe alive.
    auto probe = std::make_shared<Probe>(s->Key(), settings.get(), &releases);
    // An observer takes its setting's own value type, so the base pointer must first be cast to
    // the matching Setting<T>. The switch picks T from Type(), and each cast is valid only if that
    // code tells the truth.
    auto watch = [&](auto& setting) { setting.AddObserver([probe](const auto&) {}); };
    switch (s->Type()) {
      case SettingType::kBool:
        watch(static_cast<Setting<bool>&>(*s));
        break;
      case SettingType::kInt:
        watch(static_cast<Setting<int>&>(*s));
        break;
      case SettingType::kDouble:
        watch(static_cast<Setting<double>&>(*s));
        break;
      case SettingType::kString:
        watch(static_cast<Setting<std::string>&>(*s));
        break;
      default:
        FAIL() << "unexpected type of " << s->Key();
    }
  }

  std::vector<std::string_view> keys;
  for (const Expected& e : ExpectedSettings()) keys.push_back(e.key);
  settings.reset();

  // Also guards the arithmetic below: with more releases than keys, `remaining` would reach zero
  // and `remaining - 1` would wrap around.
  ASSERT_EQ(releases.size(), keys.size());
  for (std::size_t i = 0; i < releases.size(); ++i) {
    // The i-th release is of the i-th setting from the end, while it and all before it are listed.
    const std::size_t remaining = keys.size() - i;
    SCOPED_TRACE(releases[i].key);
    // With nine settings, release 0 must be anisotropic_override with nine keys still listed, and
    // release 8 must be driver with itself alone in the list.
    EXPECT_EQ(releases[i].key, keys[remaining - 1]);
    EXPECT_THAT(releases[i].listed, ElementsAreArray(std::vector<std::string_view>(
                                        keys.begin(), keys.begin() + remaining)));
  }
}

}  // namespace
}  // namespace vek::gpu
