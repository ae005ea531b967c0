// The graphics module object: the module's one vek::IModule, through which the host attaches it
// to its services, starts and stops it, detaches it, and asks for the graphics interfaces.
//
// It owns the graphics system (made on first need, made anew on the first need after a detach)
// and, while started, the host graphics driver it selected. At start it reads the title's graphics
// family, selects a driver by the configured name, checks that the driver can serve the title,
// starts it on the UI system's surface, installs the hook that shows each frame to the UI system
// and attaches the driver to the graphics system (which starts the presentation thread).
//
// Calls out of the usual order (Attach, Start, Stop, Detach) take the steps they skip: Start with
// a driver held stops it first, Detach while started stops first, and Attach while attached
// detaches first. So nothing of a start outlives its Stop, and nothing the module holds refers to
// a host it has been detached from.
//
// Threads: the host's control thread makes every call here, one at a time; the object takes no
// lock of its own. The presentation thread runs from Start to Stop and reaches this object only
// through the installed hook, which holds the UI system and nothing of the module.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "graphics/graphics_system.h"
#include "graphics/log_category.h"
#include "host/app_info.h"
#include "host/driver.h"
#include "host/error.h"
#include "host/interface_factory.h"
#include "host/log.h"
#include "host/settings_registry.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"

namespace vek::gpu {

// What the module calls itself.
inline constexpr std::string_view kModuleName = "vekgpu";

// The host's word on the control interface's descriptor; the module only publishes it.
inline constexpr std::uint32_t kGraphicsControlFlags = 1;

// The module's own interface, answered by the module's entry point rather than QueryInterface.
inline constexpr InterfaceDescriptor kModuleInterface{IModule::kInterfaceName.data(),
                                                      IModule::kInterfaceVersion, 0};

// What the module offers, in this order.
inline constexpr std::array<InterfaceDescriptor, 2> kProvidedInterfaces{{
    {IGraphicsSystem::kInterfaceName.data(), IGraphicsSystem::kInterfaceVersion, 0},
    {IGraphicsControl::kInterfaceName.data(), IGraphicsControl::kInterfaceVersion,
     kGraphicsControlFlags},
}};

// The host services Attach looks up, in this order.
inline constexpr std::array<InterfaceDescriptor, 4> kRequiredInterfaces{{
    {IDriverContext::kInterfaceName.data(), IDriverContext::kInterfaceVersion, 0},
    {IAppInfo::kInterfaceName.data(), IAppInfo::kInterfaceVersion, 0},
    {ISettingsRegistry::kInterfaceName.data(), ISettingsRegistry::kInterfaceVersion, 0},
    {ILogger::kInterfaceName.data(), ILogger::kInterfaceVersion, 0},
}};

// The module's log categories, registered with the host's logger as one list.
inline constexpr std::array<const log::LogCategory*, 1> kLogCategories{&kLogCategory};

class GraphicsModule final : public IModule {
 public:
  // Needs no work: every reference starts null and the flag false, so the process-wide instance
  // is constant-initialised.
  constexpr GraphicsModule() = default;
  // [control thread; blocks until a running presentation thread has joined] Teardown.
  ~GraphicsModule() override;

  std::string_view Name() const override;                                    // [any thread]
  std::span<const InterfaceDescriptor> RequiredInterfaces() const override;  // [any thread]
  std::span<const InterfaceDescriptor> ProvidedInterfaces() const override;  // [any thread]

  // [control thread; may block while a held driver's presentation thread joins] Detaches first
  // when attached (to this host or another, stopping a start there), then makes the graphics system
  // if needed (a fresh one after that detach), looks up the four host services and registers the
  // log category and the settings group. A missing service is kind 12 ("the graphics
  // module finds no vek::ILogger 2"), and then nothing is registered and no service kept. The
  // logger's or the registry's error is passed on; after the registry's the category is
  // unregistered again. An allocation failure while making the system throws std::bad_alloc and
  // keeps the previous system.
  Result<> Attach(IInterfaceFactory& host) override;
  // [control thread; may block while a held driver's presentation thread joins] Stops first when
  // started, as by Stop; then unregisters, drops the services and marks the graphics system for
  // re-creation, which lives on until its next need. Does nothing when not attached.
  void Detach() override;
  // [control thread; may block while a held driver's presentation thread joins] Selects, checks
  // and starts a driver for the title's graphics family, installs the present hook and then
  // attaches the driver, so that the presentation thread finds the hook in place.
  // A driver still held from an earlier Start is first stopped as by Stop. Before an Attach (or
  // after a Detach) there is nothing to start from: kind 12, "the graphics module is not attached
  // to a host".
  Result<> Start() override;
  // [control thread; blocks until the presentation thread has joined] Detaches the driver from the
  // graphics system, removes the present hook, then shuts the driver down and destroys it.
  void Stop() override;
  // [control thread] Makes the graphics system if needed, whatever the name; then its
  // IGraphicsSystem or IGraphicsControl for exactly their name and version 1, else null.
  IInterface* QueryInterface(std::string_view name, std::uint32_t version) override;

  // [control thread; blocks until a running presentation thread has joined] Stops a running
  // presentation thread, destroys a held driver (without its Shutdown) and then the graphics
  // system. The service references are dropped without a call to the host. Leaves the object as
  // it was at load, so a second call does nothing.
  void Teardown() noexcept;

  // For tests: the graphics system (null until first needed), whether it is marked for
  // re-creation, and the held driver.
  GraphicsSystem* System() const { return system.get(); }
  bool SystemStale() const { return system_stale; }
  IDriver* Driver() const { return owned_driver.get(); }

 private:
  // Makes the graphics system if there is none or it is stale; the new one is complete before the
  // old one goes. Throws what the constructor throws, with the old system kept.
  void EnsureSystem();
  // Shuts the held driver down and destroys it; for Start's failures after it took the driver.
  void DropDriver();
  // Forgets every host service; Attach's failures and Detach.
  void DropServices();

  // Written only by the control thread; the presentation thread never reads them.
  const AppDescription* app_description = nullptr;  // the host's; first byte is the family
  std::unique_ptr<GraphicsSystem> system;           // made by EnsureSystem
  bool system_stale = false;                        // set by Detach, cleared by EnsureSystem
  IInterfaceFactory* host = nullptr;                // not owned
  ISettingsRegistry* settings_registry = nullptr;   // not owned
  ILogger* logger = nullptr;                        // not owned
  IDriverContext* driver_context = nullptr;         // not owned; only for driver selection
  std::unique_ptr<IDriver> owned_driver;            // taken at start; null when none
};

}  // namespace vek::gpu
