/*
 * Predicts the outcome of lifecycle calls by updating one ModelState from fixed host descriptions,
 * with no module or driver involved. Attach records a host index, and Start reads that host's
 * entry and looks up the configured driver name in it. Detach only marks the graphics system
 * stale; the next Attach or Query renews it through EnsureSystem, which also resets the driver
 * setting.
 */
#include "hostsim/lifecycle_model.h"

#include <utility>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

std::string MissingServiceMessage(std::string_view name, std::uint32_t version) {
  return Format("the graphics module finds no {} {}", name, version);
}

std::string NoDriverSelectedMessage(std::string_view driver_name) {
  return Format("gpu.driver '{}' selects no graphics driver, and the app needs the xenos family",
                driver_name);
}

std::string NotXenosDriverMessage(std::string_view driver_name) {
  return Format(
      "the graphics driver '{}' is not a Xenos driver, and the app needs the xenos family",
      driver_name);
}

std::string_view PlatformDefaultDriver() {
#if defined(_WIN32)
  return "d3d12";
#else
  return "vulkan";
#endif
}

LifecycleModel::LifecycleModel(std::vector<ModelHost> hosts) : hosts_(std::move(hosts)) {}

// The generation moves only when a system is made: a first Attach gives 1, a Query after it leaves
// 1, and Detach followed by Query gives 2.
void LifecycleModel::EnsureSystem() {
  if (state_.system_exists && !state_.system_stale) return;
  state_.system_exists = true;
  state_.system_stale = false;
  ++state_.system_generation;
  state_.driver_setting = "any";
}

void LifecycleModel::DropDriver() {
  state_.driver_held = false;
  state_.driver_started = false;
}

Result<> LifecycleModel::Attach(std::size_t host) {
  // Must come before EnsureSystem: Detach marks the system stale, so attaching again, even to the
  // same host, gets a new one.
  if (state_.attached_host) Detach();
  // Runs ahead of the service checks, so a refused Attach still leaves a system behind, with no
  // host attached.
  EnsureSystem();
  const ModelHost& h = hosts_.at(host);
  // The four services in the order the module looks them up; the first missing one is named.
  if (!h.offers_driver_context) {
    return MakeError(kModelMissingServiceKind, MissingServiceMessage("vek::IDriverContext", 2));
  }
  if (!h.offers_app_info) {
    return MakeError(kModelMissingServiceKind, MissingServiceMessage("vek::IAppInfo", 1));
  }
  if (!h.gives_app_description) {
    return MakeError(kModelMissingServiceKind, std::string(kNoAppDescriptionMessage));
  }
  if (!h.offers_settings_registry) {
    return MakeError(kModelMissingServiceKind, MissingServiceMessage("vek::ISettingsRegistry", 1));
  }
  if (!h.offers_logger) {
    return MakeError(kModelMissingServiceKind, MissingServiceMessage("vek::ILogger", 2));
  }
  state_.attached_host = host;
  return {};
}

void LifecycleModel::Detach() {
  if (state_.driver_held) Stop();
  // With nothing attached the system is not marked stale, so a repeated Detach causes no extra
  // generation.
  if (!state_.attached_host) return;
  state_.attached_host.reset();
  state_.system_stale = true;
}

Result<> LifecycleModel::Start() {
  if (!state_.attached_host) {
    return MakeError(kModelMissingServiceKind, std::string(kNotAttachedMessage));
  }
  // The old driver goes before any check, so a Start that then fails leaves none held.
  if (state_.driver_held) Stop();
  const ModelHost& h = hosts_.at(*state_.attached_host);
  // Family 0 succeeds without a driver, even on a host that lacks a UI system.
  if (h.graphics_family == 0) return {};
  const bool needs_xenos = h.graphics_family == 1;
  if (!h.offers_ui_system) {
    return MakeError(kModelMissingServiceKind, std::string(kNoUISystemMessage));
  }
  const std::string name = DriverName();
  const auto found = h.drivers.find(name);
  if (!h.offers_driver_registry || found == h.drivers.end()) {
    // For another family, say 2, a name that selects nothing is a success with no driver held.
    if (!needs_xenos) return {};
    return MakeError(kModelUnsupportedFamilyKind, NoDriverSelectedMessage(name));
  }
  switch (found->second) {
    case ModelDriver::kSelectError:
      return std::unexpected(h.select_error);
    case ModelDriver::kPlain:
      if (needs_xenos) return MakeError(kModelUnsupportedFamilyKind, NotXenosDriverMessage(name));
      break;
    case ModelDriver::kStartError:
      // Without a surface the driver is not started, so its Start cannot fail.
      if (!h.surface_error) return std::unexpected(h.start_error);
      break;
    case ModelDriver::kXenos:
      break;
  }
  // A surface error does not fail Start: the driver is held but not started.
  state_.driver_held = true;
  state_.driver_started = !h.surface_error;
  return {};
}

void LifecycleModel::Stop() { DropDriver(); }

void LifecycleModel::Query() { EnsureSystem(); }

void LifecycleModel::Reload() {
  // Unload tears the module down whatever it held; the hosts stay.
  const std::uint64_t generation = state_.system_generation;
  // The generation survives the reset: after 3, the next system made is 4, not 1.
  state_ = ModelState{};
  state_.system_generation = generation;
}

Result<> LifecycleModel::SetDriver(std::size_t host, std::string_view text) {
  // An empty attached_host equals no index, so a detached module refuses every host.
  if (state_.attached_host != host) {
    return MakeError(kErrorKindNotFound, "unknown settings group 'gpu' in 'gpu.driver'");
  }
  // The name is not checked here; an unknown one matters only at the next Start, and a held driver
  // stays.
  state_.driver_setting = std::string(text);
  return {};
}

std::string LifecycleModel::DriverName() const {
  if (state_.driver_setting == "any") return std::string(PlatformDefaultDriver());
  return state_.driver_setting;
}

}  // namespace vek::hostsim
