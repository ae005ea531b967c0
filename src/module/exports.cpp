// The module's three entry points and its process-wide module object.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "graphics/present_thread_end.h"
#include "interfaces/module_exports.h"
#include "module/at_unload.h"
#include "module/build_identity.h"
#include "module/graphics_module.h"
#include "module/module_instance.h"

namespace vek::gpu::detail {
namespace {

// Holds the module object without ever destroying it: a union does not destroy its member, and
// its own destructor is empty. The object is built during constant initialisation, so nothing
// runs for it at load; unload runs its teardown instead (TeardownModuleInstance).
union ModuleStorage {
  constexpr ModuleStorage() : module() {}
  ~ModuleStorage() {}
  GraphicsModule module;
};

void TeardownAtUnload() {
  // First, so that a presentation thread still running can be stopped inside the loader.
  BeginModuleUnload();
  TeardownModuleInstance();
}

}  // namespace

GraphicsModule& ModuleInstance() {
  // At block scope, so that GCC registers the empty destructor above at the first call rather than
  // from an initialiser at load: before the first entry-point call nothing of the module runs.
  static constinit ModuleStorage storage;
  return storage.module;
}

void EnsureTeardownRegistered() {
  // A thread-safe static: one caller registers, concurrent first callers wait; an initialiser that
  // throws is tried again by the next call.
  static const bool registered = [] {
    // Unload runs what was registered in reverse order: the instance's empty destructor, which
    // its first use registers, must come first so that it runs after the teardown.
    (void)ModuleInstance();
    if (!RunAtUnload(&TeardownAtUnload)) throw std::bad_alloc();
    return true;
  }();
  (void)registered;
}

void TeardownModuleInstance() { ModuleInstance().Teardown(); }

}  // namespace vek::gpu::detail

namespace {

using vek::gpu::detail::EnsureTeardownRegistered;
using vek::gpu::detail::ModuleInstance;

}  // namespace

extern "C" {

VEKGPU_API vek::IInterface* VekCreateInterface(const char* name, std::uint32_t version) {
  // A null name is a host's mistake, answered like any unknown name.
  if (name == nullptr) return nullptr;
  const std::string_view name_view(name);
  // What making the graphics system throws (allocation, the base library) reaches the host as it
  // does through IModule::QueryInterface, with the old system kept.
  EnsureTeardownRegistered();
  vek::gpu::GraphicsModule& module = ModuleInstance();
  if (name_view == vek::IModule::kInterfaceName && version == vek::IModule::kInterfaceVersion) {
    return static_cast<vek::IModule*>(&module);
  }
  return module.QueryInterface(name_view, version);
}

VEKGPU_API std::uint32_t VekEnumerateInterfaces(vek::InterfaceDescriptor* out,
                                                std::uint32_t capacity) {
  EnsureTeardownRegistered();
  const vek::gpu::GraphicsModule& module = ModuleInstance();
  // The module's own descriptor first, then what it provides, without a second "vek::IModule".
  std::vector<vek::InterfaceDescriptor> list;
  const std::span<const vek::InterfaceDescriptor> provided = module.ProvidedInterfaces();
  list.reserve(1 + provided.size());
  list.push_back(vek::gpu::kModuleInterface);
  for (const vek::InterfaceDescriptor& descriptor : provided) {
    if (std::string_view(descriptor.name) != vek::IModule::kInterfaceName) {
      list.push_back(descriptor);
    }
  }
  if (out != nullptr) {
    const std::size_t count = std::min<std::size_t>(list.size(), capacity);
    std::copy_n(list.begin(), count, out);
  }
  return static_cast<std::uint32_t>(list.size());
}

VEKGPU_API const char* VekBuildIdentity() { return vek::gpu::BuildIdentity(); }

}  // extern "C"
