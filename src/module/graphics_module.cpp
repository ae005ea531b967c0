#include "module/graphics_module.h"

#include <string>
#include <utility>

#include "host/format.h"
#include "host/ui.h"

namespace vek::gpu {
namespace {

// Start's refusal when the host offers no UI system.
constexpr std::string_view kNoUISystemMessage = "the graphics module finds no UI system";

Error MissingService(const InterfaceDescriptor& service) {
  return Error{kErrorKindMissingService,
               Format("the graphics module finds no {} {}", service.name, service.version), 0};
}

}  // namespace

GraphicsModule::~GraphicsModule() { Teardown(); }

std::string_view GraphicsModule::Name() const { return kModuleName; }

std::span<const InterfaceDescriptor> GraphicsModule::RequiredInterfaces() const {
  return kRequiredInterfaces;
}

std::span<const InterfaceDescriptor> GraphicsModule::ProvidedInterfaces() const {
  return kProvidedInterfaces;
}

void GraphicsModule::EnsureSystem() {
  if (system != nullptr && !system_stale) return;
  // operator new frees the block again when the constructor throws; the old system stays.
  std::unique_ptr<GraphicsSystem> fresh(new GraphicsSystem());
  // reset stores the new system before it destroys the old one.
  system.reset(fresh.release());
  system_stale = false;
}

Result<> GraphicsModule::Attach(IInterfaceFactory& host_factory) {
  // A module attached already lets go of that host first (stopping what it started there), so
  // that no registry keeps the settings group of a system this module may later destroy.
  Detach();
  EnsureSystem();

  // The four services in the order of kRequiredInterfaces. A host that lacks one gets an error
  // naming it, and the module keeps nothing of what it found so far.
  driver_context = QueryInterfaceAs<IDriverContext>(host_factory);
  if (driver_context == nullptr) {
    DropServices();
    return std::unexpected(MissingService(kRequiredInterfaces[0]));
  }
  IAppInfo* const app_info = QueryInterfaceAs<IAppInfo>(host_factory);
  if (app_info == nullptr) {
    DropServices();
    return std::unexpected(MissingService(kRequiredInterfaces[1]));
  }
  app_description = app_info->GetAppDescription();
  if (app_description == nullptr) {
    // Start reads the title's family from the record; without one the module cannot run.
    DropServices();
    return MakeError(kErrorKindMissingService, "the graphics module finds no app description");
  }
  settings_registry = QueryInterfaceAs<ISettingsRegistry>(host_factory);
  if (settings_registry == nullptr) {
    DropServices();
    return std::unexpected(MissingService(kRequiredInterfaces[2]));
  }
  logger = QueryInterfaceAs<ILogger>(host_factory);
  if (logger == nullptr) {
    DropServices();
    return std::unexpected(MissingService(kRequiredInterfaces[3]));
  }
  host = &host_factory;

  if (auto registered = logger->RegisterCategories(kLogCategories); !registered) {
    return registered;
  }
  Result<> registered;
  try {
    registered = settings_registry->Register(system->GetSettings());
  } catch (...) {
    // An exception (allocation) takes the same way back as an error, so that a later Attach does
    // not find the category still registered.
    logger->UnregisterCategories(kLogCategories);
    throw;
  }
  if (!registered) {
    logger->UnregisterCategories(kLogCategories);
    return registered;
  }
  return {};
}

void GraphicsModule::Detach() {
  // A start made with these services ends with them: its thread presents to the host's UI system.
  if (owned_driver != nullptr) Stop();
  // Without an Attach before it (or after a Detach) there is nothing to let go of.
  if (settings_registry == nullptr || logger == nullptr) return;
  settings_registry->Unregister(system->GetSettings());
  logger->UnregisterCategories(kLogCategories);
  system_stale = true;
  DropServices();
}

void GraphicsModule::DropServices() {
  app_description = nullptr;
  host = nullptr;
  settings_registry = nullptr;
  logger = nullptr;
  driver_context = nullptr;
}

void GraphicsModule::DropDriver() {
  (void)owned_driver->Shutdown();
  owned_driver.reset();
}

Result<> GraphicsModule::Start() {
  if (host == nullptr || app_description == nullptr || system == nullptr) {
    return MakeError(kErrorKindMissingService, "the graphics module is not attached to a host");
  }
  // Destroying a driver whose presentation thread still runs would pull it from under the thread:
  // a driver left from an earlier Start goes the way Stop takes it first.
  if (owned_driver != nullptr) Stop();

  const auto family = static_cast<std::uint8_t>(app_description->graphics_family);
  if (family == static_cast<std::uint8_t>(GraphicsFamily::kNone)) return {};
  const bool needs_xenos = family == static_cast<std::uint8_t>(GraphicsFamily::kXenos);

  ui::IUISystem* const ui_system = QueryInterfaceAs<ui::IUISystem>(*host);
  if (ui_system == nullptr) {
    return MakeError(kErrorKindMissingService, std::string(kNoUISystemMessage));
  }

  const std::string driver_name = system->DriverName();
  Result<DriverList> drivers =
      SelectDrivers(*host, DriverType::kGraphics, driver_name, *driver_context);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  if (drivers->empty()) {
    if (!needs_xenos) return {};
    return MakeError(kErrorKindUnsupportedFamily,
                     Format("gpu.driver '{}' selects no graphics driver, and the app needs the "
                            "xenos family",
                            driver_name));
  }
  // The best driver is taken; the rest go with the list, never started.
  owned_driver = std::move(drivers->front());

  if (needs_xenos && owned_driver->GetXenosControl() == nullptr) {
    DropDriver();
    return MakeError(kErrorKindUnsupportedFamily,
                     Format("the graphics driver '{}' is not a Xenos driver, and the app needs "
                            "the xenos family",
                            driver_name));
  }

  // Without a surface the driver is attached unstarted; the UI system's reason is not ours to
  // report.
  if (Result<PresentationSurface> surface = ui_system->GetPresentationSurface(); surface) {
    if (Result<> started = owned_driver->Start(*surface); !started) {
      DropDriver();
      return started;
    }
  }

  // Installed before the thread starts, so that every frame of this start goes to this UI system.
  system->SetPresentHook([ui_system](IDriverPresentation& presentation) {
    (void)ui_system->PrePresent(presentation);
  });
  // From here the presentation thread runs. A thread that cannot be made throws, and the driver
  // and the hook stay for Stop.
  if (Result<> attached = system->AttachDriver(owned_driver.get()); !attached) {
    system->SetPresentHook({});
    DropDriver();
    return attached;
  }
  return {};
}

void GraphicsModule::Stop() {
  // The thread is joined before the driver is shut down, never the other way round. The hook goes
  // once no thread can call it: nothing of this start, the UI system least of all, outlives Stop.
  if (system != nullptr) {
    system->DetachDriver();
    system->SetPresentHook({});
  }
  if (owned_driver != nullptr) DropDriver();
}

IInterface* GraphicsModule::QueryInterface(std::string_view name, std::uint32_t version) {
  EnsureSystem();
  // Both interfaces lead to the same object, which holds two IInterface bases: each answer is the
  // base of the interface asked for.
  if (name == IGraphicsSystem::kInterfaceName && version == IGraphicsSystem::kInterfaceVersion) {
    return static_cast<IGraphicsSystem*>(system.get());
  }
  if (name == IGraphicsControl::kInterfaceName && version == IGraphicsControl::kInterfaceVersion) {
    return static_cast<IGraphicsControl*>(system.get());
  }
  return nullptr;
}

void GraphicsModule::Teardown() noexcept {
  if (owned_driver != nullptr) {
    // The presentation thread may still be inside the driver: it is stopped and joined before the
    // driver goes, and the driver before the system.
    if (system != nullptr) system->DetachDriver();
    owned_driver.reset();
  }
  system.reset();
  system_stale = false;
  DropServices();
}

}  // namespace vek::gpu
