// The host runtime stand-in: every service a module looks up, behind one interface factory.
//
// The factory answers "vek::IDriverContext" 2, "vek::IAppInfo" 1, "vek::ISettingsRegistry" 1,
// "vek::ILogger" 2, "vek::ui::IUISystem" 2 and "vek::DriverRegistry" 1; each can be left out to
// test a module that misses it. Guest memory is not looked up: the host hands it to the display
// set-up itself. A capturing log sink is always attached; a stderr sink on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hostsim/app_info.h"
#include "hostsim/driver_context.h"
#include "hostsim/guest_memory.h"
#include "hostsim/interface_factory.h"
#include "hostsim/logger.h"
#include "hostsim/settings_registry.h"
#include "hostsim/ui_system.h"
#include "vekbase/driver_registry.h"

namespace vek::hostsim {

struct HostOptions {
  std::uint8_t graphics_family = 1;  // the title's: 0 none, 1 Xenos, others another family
  // Which services the factory answers; the objects exist either way.
  bool offer_driver_context = true;
  bool offer_app_info = true;
  bool offer_settings_registry = true;
  bool offer_logger = true;
  bool offer_ui_system = true;
  bool offer_driver_registry = true;
  std::size_t guest_memory_bytes = std::size_t{1} << 20;
  bool log_to_stderr = false;
};

// Built and destroyed on the control thread; the services are safe from any thread as their own
// headers say. A module must be detached before its host is destroyed.
class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostOptions& options() const { return options_; }

  InterfaceFactory& factory() { return factory_; }
  AppInfo& app_info() { return app_info_; }
  SettingsRegistry& settings() { return settings_; }
  Logger& logger() { return logger_; }
  CapturingSink& log_capture() { return *log_capture_; }
  UISystem& ui() { return ui_; }
  GuestMemory& guest_memory() { return guest_memory_; }
  DriverContext& driver_context() { return driver_context_; }
  DriverRegistry& drivers() { return drivers_; }

 private:
  HostOptions options_;
  // Services first, so that the factory that names them goes first at destruction.
  std::shared_ptr<CapturingSink> log_capture_;
  Logger logger_;
  AppInfo app_info_;
  SettingsRegistry settings_;
  UISystem ui_;
  GuestMemory guest_memory_;
  DriverContext driver_context_;
  DriverRegistry drivers_;
  InterfaceFactory factory_;
};

}  // namespace vek::hostsim
