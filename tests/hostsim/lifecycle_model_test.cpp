/*
 * Checks a model that predicts how the graphics module answers lifecycle calls, made in order or
 * out of it. Each test builds a LifecycleModel from a list of ModelHosts, addresses a host by its
 * index, and compares the returned errors and the state after each step. Attach comes before
 * SetDriver and Start. The system object has a life of its own: a detach marks it stale, and a
 * later query or attach puts a new one in its place, which the generation number makes visible.
 */
#include "hostsim/lifecycle_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek::hostsim {
namespace {

// Offers one driver for each outcome a start can have. The last entry carries the platform's
// default name because the untouched setting, "any", resolves to that name; without it, a Start
// with no SetDriver before it would find no driver.
ModelHost HostWithDrivers(std::uint8_t family) {
  ModelHost host;
  host.graphics_family = family;
  host.drivers = {{"null", ModelDriver::kXenos},
                  {"plain", ModelDriver::kPlain},
                  {"broken", ModelDriver::kSelectError},
                  {"stuck", ModelDriver::kStartError},
                  {std::string(PlatformDefaultDriver()), ModelDriver::kXenos}};
  return host;
}

// Returns void, as ASSERT macros require. A failed ASSERT leaves this helper alone and the calling
// test goes on.
void ExpectError(const Result<>& result, std::uint8_t kind, const std::string& message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, kind);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().subcode, 0);
}

TEST(LifecycleModelTest, StartsUnderEachFamilyAndDriverName) {
  // The family decides what a start demands. Under 0 no driver is taken, even when "plain" is
  // registered and named. Under 1 there must be a Xenos driver, so "none" and "plain" are errors.
  // Under 2 a driver is optional and its kind does not matter: "none" starts without one and
  // "plain" is held.
  const struct {
    std::uint8_t family;
    const char* driver;
    bool ok;
    bool driver_held;
    std::string message;
  } cases[] = {
      {0, "none", true, false, ""},
      {0, "plain", true, false, ""},
      {1, "null", true, true, ""},
      {1, "any", true, true, ""},
      {1, "none", false, false, NoDriverSelectedMessage("none")},
      {1, "plain", false, false, NotXenosDriverMessage("plain")},
      {1, "broken", false, false, "the driver factory is configured to fail"},
      {1, "stuck", false, false, "the driver is configured not to start"},
      {2, "none", true, false, ""},
      {2, "plain", true, true, ""},
      {2, "null", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << int{c.family} << " driver " << c.driver);
    // A new model for each row, so no driver or setting carries over from the row before.
    LifecycleModel model({HostWithDrivers(c.family)});
    ASSERT_TRUE(model.Attach(0).has_value());
    ASSERT_TRUE(model.SetDriver(0, c.driver).has_value());
    const Result<> started = model.Start();
    EXPECT_EQ(started.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(started.error().message, c.message);
    }
    // Checked after failures too: "stuck" is found and fails as it starts, and must not stay held.
    EXPECT_EQ(model.state().driver_held, c.driver_held);
  }
}

TEST(LifecycleModelTest, NamesTheFirstMissingServiceAndStaysDetached) {
  // Rows follow the order in which Attach looks for things. The third differs in kind: the app
  // info service is there but gives no description, so it has a message of its own.
  const struct {
    bool ModelHost::*service;
    std::string message;
  } cases[] = {
      {&ModelHost::offers_driver_context, MissingServiceMessage("vek::IDriverContext", 2)},
      {&ModelHost::offers_app_info, MissingServiceMessage("vek::IAppInfo", 1)},
      {&ModelHost::gives_app_description, std::string(kNoAppDescriptionMessage)},
      {&ModelHost::offers_settings_registry, MissingServiceMessage("vek::ISettingsRegistry", 1)},
      {&ModelHost::offers_logger, MissingServiceMessage("vek::ILogger", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ModelHost host = HostWithDrivers(1);
    host.*c.service = false;
    // In the driver context row the logger is taken away as well, so two services are missing and
    // the message must name the earlier one. In the other rows this leaves the value as it was,
    // including the false just set in the logger row.
    host.offers_logger = host.offers_logger && c.service != &ModelHost::offers_driver_context;
    LifecycleModel model({host, HostWithDrivers(1)});
    ExpectError(model.Attach(0), 12, c.message);
    EXPECT_FALSE(model.state().attached_host.has_value());
    // A failed Attach leaves no host behind, so Start is refused as if Attach had not been called.
    ExpectError(model.Start(), 12, std::string(kNotAttachedMessage));
    // The second host is complete: an earlier failure must not stand in the way of attaching to
    // it.
    EXPECT_TRUE(model.Attach(1).has_value());
  }
}

TEST(LifecycleModelTest, StartNeedsAUISystemAndGoesOnWithoutASurface) {
  ModelHost no_ui = HostWithDrivers(1);
  no_ui.offers_ui_system = false;
  ModelHost no_surface = HostWithDrivers(1);
  no_surface.surface_error = true;
  LifecycleModel model({no_ui, no_surface});
  // Succeeds although the UI system is missing, since that is looked up at Start and not at
  // Attach.
  ASSERT_TRUE(model.Attach(0).has_value());
  ExpectError(model.Start(), 12, std::string(kNoUISystemMessage));
  // A host without a driver registry selects nothing.
  ModelHost no_registry = HostWithDrivers(1);
  no_registry.offers_driver_registry = false;
  LifecycleModel bare({no_registry});
  ASSERT_TRUE(bare.Attach(0).has_value());
  // No driver was set here, so the message names the platform default that "any" resolves to.
  ExpectError(bare.Start(), 8, NoDriverSelectedMessage(PlatformDefaultDriver()));

  // A driver whose Start would fail is never started without a surface, and is held.
  ASSERT_TRUE(model.Attach(1).has_value());
  ASSERT_TRUE(model.SetDriver(1, "stuck").has_value());
  ASSERT_TRUE(model.Start().has_value());
  EXPECT_TRUE(model.state().driver_held);
  EXPECT_FALSE(model.state().driver_started);
}

TEST(LifecycleModelTest, OutOfOrderCallsStopAndDetachFirst) {
  LifecycleModel model({HostWithDrivers(1), HostWithDrivers(1)});
  ExpectError(model.Start(), 12, std::string(kNotAttachedMessage));
  model.Stop();
  model.Detach();  // nothing to let go of
  // None of the three calls above needed a system, so none was made.
  EXPECT_FALSE(model.state().system_exists);

  ASSERT_TRUE(model.Attach(0).has_value());
  ASSERT_TRUE(model.SetDriver(0, "null").has_value());
  ASSERT_TRUE(model.Start().has_value());
  EXPECT_TRUE(model.state().driver_started);
  // Start again: the held driver is stopped, a new one taken.
  ASSERT_TRUE(model.Start().has_value());
  EXPECT_TRUE(model.state().driver_held);

  // Attach to another host while started: stopped and detached first, then a fresh system.
  const std::uint64_t generation = model.state().system_generation;
  ASSERT_TRUE(model.Attach(1).has_value());
  EXPECT_EQ(model.state().attached_host, 1u);
  EXPECT_FALSE(model.state().driver_held);
  EXPECT_EQ(model.state().system_generation, generation + 1);
  // "null" was set on the old system and went with it; the new one begins at the default.
  EXPECT_EQ(model.state().driver_setting, "any");
  // The settings group is tied to the attachment: once the model has moved to host 1, host 0 no
  // longer knows 'gpu'.
  ExpectError(model.SetDriver(0, "null"), 2, "unknown settings group 'gpu' in 'gpu.driver'");

  // Detach while started stops first; Start after it is refused.
  ASSERT_TRUE(model.Start().has_value());
  model.Detach();
  EXPECT_FALSE(model.state().driver_held);
  // The system still exists here, but is marked for replacement at the next need. The refused
  // Start below does not count as one.
  EXPECT_TRUE(model.state().system_stale);
  ExpectError(model.Start(), 12, std::string(kNotAttachedMessage));
}

TEST(LifecycleModelTest, MakesTheSystemOnFirstNeedAndAnewAfterADetach) {
  LifecycleModel model({HostWithDrivers(1)});
  model.Query();
  EXPECT_EQ(model.state().system_generation, 1u);
  // A system that is not stale is reused, so repeated queries leave the generation at 1.
  model.Query();
  ASSERT_TRUE(model.Attach(0).has_value());
  EXPECT_EQ(model.state().system_generation, 1u);  // not stale: kept, with its settings
  ASSERT_TRUE(model.SetDriver(0, "null").has_value());
  EXPECT_EQ(model.DriverName(), "null");
  model.Detach();
  EXPECT_EQ(model.state().driver_setting, "null");  // the old system lives on until a query
  model.Query();
  EXPECT_EQ(model.state().system_generation, 2u);
  // The replacement has forgotten "null"; its setting is "any" again, reported as the platform's
  // default name.
  EXPECT_EQ(model.DriverName(), PlatformDefaultDriver());
  model.Query();
  // Replacing the system cleared the stale mark, so this query makes no third one.
  EXPECT_EQ(model.state().system_generation, 2u);

  ASSERT_TRUE(model.Attach(0).has_value());
  ASSERT_TRUE(model.Start().has_value());
  // Called while attached and started, without Stop or Detach first: host, driver and system must
  // all be gone afterwards.
  model.Reload();
  EXPECT_FALSE(model.state().attached_host.has_value());
  EXPECT_FALSE(model.state().driver_held);
  EXPECT_FALSE(model.state().system_exists);
  model.Query();
  // The generation count survives the reload: the next system is number 3, not 1 again.
  EXPECT_EQ(model.state().system_generation, 3u);
}

}  // namespace
}  // namespace vek::hostsim
