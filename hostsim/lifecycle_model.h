// A small model of the graphics module's lifecycle as a host sees it: which calls succeed, which
// error each failing call gives (kind and exact text), and what the module holds afterwards. A
// host that drives a real module through its exports makes the same calls on the model and
// compares answers and observable state after each one.
//
// The model knows the hosts the module may be attached to, as far as the lifecycle depends on
// them: the title's graphics family, which services each host offers, whether its UI system gives
// a surface, and what each driver name selects there. It follows these rules for calls out of the
// usual order: Start with a driver held stops it first; Detach while started stops first; Attach
// while attached detaches first, and then attaches to the host given; Start before any Attach or
// after a Detach is kind 12, "the graphics module is not attached to a host". Stop leaves no
// present hook behind, and a Start installs its hook before the presentation thread starts, so
// every present of a started driver goes to the attached host's UI system and to no other.
//
// Settings: the driver setting lives in the graphics system, which is made on first need (Attach
// or any interface query) and made anew on the first need after a Detach, at its defaults.
//
// Threads: a model is used by one thread, the one that drives the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace vek::hostsim {

// What a driver name selects on a host.
enum class ModelDriver : std::uint8_t {
  kXenos,        // a driver with a Xenos interface that starts
  kPlain,        // a driver without a Xenos interface that starts
  kSelectError,  // the driver factory fails: selection gives ModelHost::select_error
  kStartError,   // a Xenos driver whose Start gives ModelHost::start_error
};

// One host as the lifecycle sees it.
struct ModelHost {
  std::uint8_t graphics_family = 1;  // 0 none, 1 Xenos, others another family
  bool offers_driver_context = true;
  bool offers_app_info = true;
  bool gives_app_description = true;  // the app info's GetAppDescription is not null
  bool offers_settings_registry = true;
  bool offers_logger = true;
  bool offers_ui_system = true;
  bool offers_driver_registry = true;  // without it every name selects nothing
  bool surface_error = false;          // the UI system gives an error instead of a surface
  // What each driver name selects; a name not here selects nothing.
  std::map<std::string, ModelDriver, std::less<>> drivers;
  Error select_error{6, "the driver factory is configured to fail", 0};
  Error start_error{6, "the driver is configured not to start", 0};
};

// What the module holds between calls.
struct ModelState {
  std::optional<std::size_t> attached_host;  // the host the module is attached to
  bool driver_held = false;                  // a driver is held and its presentation thread runs
  bool driver_started = false;  // the held driver's Start was called (the UI gave a surface)
  bool system_exists = false;   // a graphics system has been made since load
  bool system_stale = false;    // a Detach has marked the graphics system for re-creation
  // Counts graphics systems made since the model began: a query that makes a new one changes the
  // pointer a host is given.
  std::uint64_t system_generation = 0;
  std::string driver_setting = "any";  // the live driver setting of the current graphics system
};

// The module's own texts.
inline constexpr std::string_view kNotAttachedMessage =
    "the graphics module is not attached to a host";
inline constexpr std::string_view kNoUISystemMessage = "the graphics module finds no UI system";
inline constexpr std::string_view kNoAppDescriptionMessage =
    "the graphics module finds no app description";
inline constexpr std::uint8_t kModelMissingServiceKind = 12;
inline constexpr std::uint8_t kModelUnsupportedFamilyKind = 8;

// "the graphics module finds no vek::ILogger 2"
std::string MissingServiceMessage(std::string_view name, std::uint32_t version);
// "gpu.driver 'none' selects no graphics driver, and the app needs the xenos family"
std::string NoDriverSelectedMessage(std::string_view driver_name);
// "the graphics driver 'null' is not a Xenos driver, and the app needs the xenos family"
std::string NotXenosDriverMessage(std::string_view driver_name);
// What the driver setting "any" stands for on this platform: d3d12 on Windows, vulkan elsewhere.
std::string_view PlatformDefaultDriver();

class LifecycleModel {
 public:
  explicit LifecycleModel(std::vector<ModelHost> hosts);

  const std::vector<ModelHost>& hosts() const { return hosts_; }
  const ModelState& state() const { return state_; }

  // The module's calls. `host` indexes hosts().
  Result<> Attach(std::size_t host);
  void Detach();
  Result<> Start();
  void Stop();
  // Any interface query of the module (VekCreateInterface or QueryInterface, any name).
  void Query();
  // The library unloaded and loaded again: everything back to the state at load.
  void Reload();

  // The host's side: "gpu.driver" set to `text` through the settings registry of `host`. Only the
  // registry of the host the module is attached to knows the group; any other refuses the key as
  // hostsim's registry does (kind 2).
  Result<> SetDriver(std::size_t host, std::string_view text);

  // The configured driver name as the graphics system gives it, "any" as the platform default.
  std::string DriverName() const;

 private:
  void EnsureSystem();
  void DropDriver();

  std::vector<ModelHost> hosts_;
  ModelState state_;
};

}  // namespace vek::hostsim
