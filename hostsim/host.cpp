/*
 * Builds the services and enters the chosen ones in the factory; one left out is still reachable
 * through its accessor, while a lookup gives null.
 */
#include "hostsim/host.h"

namespace vek::hostsim {

Host::Host(HostOptions options)
    : options_(options),
      log_capture_(std::make_shared<CapturingSink>()),
      app_info_(options.graphics_family),
      guest_memory_(options.guest_memory_bytes) {
  // The host keeps its own share, so log_capture() stays valid even after the logger drops this
  // sink.
  logger_.AddSink(log_capture_);
  if (options_.log_to_stderr) logger_.AddSink(std::make_shared<StderrSink>());

  if (options_.offer_driver_context) factory_.Add<IDriverContext>(driver_context_);
  if (options_.offer_app_info) factory_.Add<IAppInfo>(app_info_);
  if (options_.offer_settings_registry) factory_.Add<ISettingsRegistry>(settings_);
  if (options_.offer_logger) factory_.Add<ILogger>(logger_);
  if (options_.offer_ui_system) factory_.Add<ui::IUISystem>(ui_);
  if (options_.offer_driver_registry) factory_.Add<DriverRegistry>(drivers_);
}

Host::~Host() = default;

}  // namespace vek::hostsim
