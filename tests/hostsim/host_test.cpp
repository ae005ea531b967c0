/*
 * Checks the simulated host that modules are tested against: the interface factory, the Host that
 * fills it with services, and the UI system. The factory tests register empty services and look
 * them up by name and version. The Host tests then compare what its factory answers with what its
 * accessors return, because a test sets the host up through the accessors while a module sees it
 * through the factory. Options are given at construction and decide which services are offered,
 * the graphics family and the memory size.
 */
#include "hostsim/host.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/interface_factory.h"
#include "hostsim/host_errors.h"
#include "hostsim/interface_factory.h"
#include "hostsim/ui_system.h"

namespace vek::hostsim {
namespace {

using namespace std::string_view_literals;

// Has no behaviour, since the factory tests compare nothing but addresses.
struct Service : IInterface {};

TEST(InterfaceFactoryTest, AnswersOnlyTheExactNameAndVersion) {
  InterfaceFactory factory;
  Service logger;
  Service logger_v3;
  factory.Add("vek::ILogger", 2, &logger);
  factory.Add("vek::ILogger", 3, &logger_v3);

  // No near match is accepted: an older version is not served by a newer one, and case, a trailing
  // space or a missing namespace all matter. The sv suffix keeps the embedded NUL, making that
  // name 13 characters long; as a plain C string it would end at 12 and equal the first row.
  const struct {
    std::string_view name;
    std::uint32_t version;
    IInterface* expected;
  } cases[] = {
      {"vek::ILogger", 2, &logger},  {"vek::ILogger", 3, &logger_v3},
      {"vek::ILogger", 1, nullptr},  {"vek::ILogger", 0, nullptr},
      {"vek::Ilogger", 2, nullptr},  {"vek::ILogge", 2, nullptr},
      {"vek::ILogger ", 2, nullptr}, {"vek::ILogger\0"sv, 2, nullptr},
      {"ILogger", 2, nullptr},       {"", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.name << "' " << c.version);
    EXPECT_EQ(factory.QueryInterface(c.name, c.version), c.expected);
  }
}

TEST(InterfaceFactoryTest, AddReplacesAndRemoveForgets) {
  InterfaceFactory factory;
  Service first;
  Service second;
  factory.Add("svc", 1, &first);
  // The same name and version again: the later pointer wins.
  factory.Add("svc", 1, &second);
  EXPECT_EQ(factory.QueryInterface("svc", 1), &second);
  factory.Remove("svc", 2);  // not there: ignored
  EXPECT_EQ(factory.QueryInterface("svc", 1), &second);
  factory.Remove("svc", 1);
  EXPECT_EQ(factory.QueryInterface("svc", 1), nullptr);
  factory.Add("svc", 1, &first);
  // After adding null, a lookup gives the same answer as for a name that was never added.
  factory.Add("svc", 1, nullptr);
  EXPECT_EQ(factory.QueryInterface("svc", 1), nullptr);
}

TEST(HostTest, OffersEveryService) {
  Host host;
  IInterfaceFactory& factory = host.factory();
  EXPECT_EQ(factory.QueryInterface("vek::IDriverContext", 2),
            static_cast<IInterface*>(&host.driver_context()));
  EXPECT_EQ(factory.QueryInterface("vek::IAppInfo", 1), static_cast<IInterface*>(&host.app_info()));
  EXPECT_EQ(factory.QueryInterface("vek::ISettingsRegistry", 1),
            static_cast<IInterface*>(&host.settings()));
  EXPECT_EQ(factory.QueryInterface("vek::ILogger", 2), static_cast<IInterface*>(&host.logger()));
  EXPECT_EQ(factory.QueryInterface("vek::ui::IUISystem", 2), static_cast<IInterface*>(&host.ui()));
  EXPECT_EQ(factory.QueryInterface("vek::DriverRegistry", 1),
            static_cast<IInterface*>(&host.drivers()));
  // The typed lookup a module uses lands on the same objects.
  EXPECT_EQ(QueryInterfaceAs<ILogger>(factory), &host.logger());
  EXPECT_EQ(QueryInterfaceAs<ui::IUISystem>(factory), &host.ui());
  EXPECT_EQ(host.app_info().GetAppDescription()->graphics_family, GraphicsFamily::kXenos);
}

TEST(HostTest, LeavesOutOneServiceAtATime) {
  const struct {
    const char* name;
    std::uint32_t version;
    // A pointer to member lets each row name the switch that withholds its service.
    bool HostOptions::*offer;
  } cases[] = {
      {"vek::IDriverContext", 2, &HostOptions::offer_driver_context},
      {"vek::IAppInfo", 1, &HostOptions::offer_app_info},
      {"vek::ISettingsRegistry", 1, &HostOptions::offer_settings_registry},
      {"vek::ILogger", 2, &HostOptions::offer_logger},
      {"vek::ui::IUISystem", 2, &HostOptions::offer_ui_system},
      {"vek::DriverRegistry", 1, &HostOptions::offer_driver_registry},
  };
  for (const auto& left_out : cases) {
    SCOPED_TRACE(left_out.name);
    HostOptions options;
    options.*left_out.offer = false;
    Host host(options);
    for (const auto& c : cases) {
      // Rows are told apart by address, which works because both loops bind references into the
      // same array. A copy in either loop would make this comparison false throughout. The check
      // runs both ways: the withheld service must be null and the others must not be.
      EXPECT_EQ(host.factory().QueryInterface(c.name, c.version) == nullptr, &c == &left_out)
          << c.name;
    }
  }
}

TEST(HostTest, GraphicsFamilyIsAnyByte) {
  // The byte must come back unchanged, 0xFF included, so a test can present a family of its
  // choosing.
  for (const std::uint8_t family : {0, 1, 2, 0xFF}) {
    Host host({.graphics_family = family});
    EXPECT_EQ(static_cast<std::uint8_t>(host.app_info().GetAppDescription()->graphics_family),
              family);
  }
  Host host;
  const AppDescription* before = host.app_info().GetAppDescription();
  host.app_info().SetGraphicsFamily(0);
  // The description is changed in place: a pointer fetched before the change stays the current one
  // and shows the new family.
  EXPECT_EQ(host.app_info().GetAppDescription(), before);
  EXPECT_EQ(before->graphics_family, GraphicsFamily::kNone);
}

TEST(HostTest, LoggerCapturesByDefault) {
  // Static, because it is registered by pointer and so outlives the host it is registered with.
  static constinit const log::LogCategory kCategory{"hosttest", "Host test", 0xffff};
  Host host;
  const std::array<const log::LogCategory*, 1> categories{&kCategory};
  ASSERT_TRUE(host.logger().RegisterCategories(categories));
  log::Write(kCategory, log::Level::kWarning, "seen {}", 1);
  EXPECT_EQ(host.log_capture().Count("seen 1"), 1u);
  // Taken back while the logger still exists; the category itself lives on after this test.
  host.logger().UnregisterCategories(categories);
}

TEST(HostTest, GuestMemoryHasTheChosenSize) {
  Host host({.guest_memory_bytes = 64});
  // The last word that fits in 64 bytes starts at 60; one at 61 would end at 65.
  EXPECT_TRUE(host.guest_memory().Write32(60, 1));
  EXPECT_FALSE(host.guest_memory().Write32(61, 1));
}

struct Presentation : IDriverPresentation {};

TEST(UISystemTest, GivesTheSurfaceOrTheConfiguredError) {
  UISystem ui;
  // Stands in for a native window; its address is compared and its value is not used.
  int window = 0;
  ui.SetSurface({&window, 640, 480});
  Result<PresentationSurface> surface = ui.GetPresentationSurface();
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->native_window, &window);
  EXPECT_EQ(surface->width, 640u);

  const Error error{kErrorKindUnavailable, "no window", 0};
  // The error takes precedence over the surface set earlier but does not discard it: clearing the
  // error below brings the surface back without another SetSurface.
  ui.SetSurfaceError(error);
  surface = ui.GetPresentationSurface();
  ASSERT_FALSE(surface);
  EXPECT_EQ(surface.error(), error);
  ui.SetSurfaceError(std::nullopt);
  EXPECT_TRUE(ui.GetPresentationSurface());
  // Two requests that gave a surface and one that failed: failures count too.
  EXPECT_EQ(ui.SurfaceRequests(), 3u);
}

TEST(UISystemTest, CountsPrePresents) {
  UISystem ui;
  Presentation first;
  Presentation second;
  EXPECT_EQ(ui.LastPresentation(), nullptr);
  EXPECT_TRUE(ui.PrePresent(first));
  EXPECT_TRUE(ui.PrePresent(second));
  EXPECT_EQ(ui.PrePresentCount(), 2u);
  // The last presentation is remembered by identity, so the second call replaces the first.
  EXPECT_EQ(ui.LastPresentation(), &second);
}

}  // namespace
}  // namespace vek::hostsim
