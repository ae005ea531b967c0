#include "graphics/graphics_system.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace vek::gpu {
namespace {

// The configured name that stands for this platform's default driver, and that driver; the
// `driver` setting's help text names the same pair.
constexpr std::string_view kAnyDriver = "any";
#if defined(_WIN32)
constexpr std::string_view kPlatformDefaultDriver = "d3d12";
#else
constexpr std::string_view kPlatformDefaultDriver = "vulkan";
#endif

}  // namespace

// The core is one heap object of its own, made with operator new (the module routes that to the
// block allocator). Should it throw, the settings built just before are destroyed again.
GraphicsSystem::GraphicsSystem() : core(std::make_unique<GraphicsCore>(this)) {}

GraphicsSystem::~GraphicsSystem() {
  // The thread must be joined before the core goes: it reads the core and the settings.
  DetachDriver();
}

GraphicsSettings& GraphicsSystem::GetSettings() { return settings; }

bool GraphicsSystem::HasDriver() const {
  return core->driver_attached.load(std::memory_order_relaxed);
}

std::string GraphicsSystem::DriverName() const {
  std::string name = settings.driver.Get();
  if (name == kAnyDriver) return std::string(kPlatformDefaultDriver);
  return name;
}

void GraphicsSystem::RecordPresent() { core->present_counter.RecordPresent(); }

PresentStats GraphicsSystem::GetPresentStats() const {
  return core->present_counter.GetPresentStats();
}

void GraphicsSystem::SetPresentHook(PresentHook hook) {
  // Taking the mutex waits for a hook that is running; the replaced hook is destroyed here, under
  // the mutex, so never while it runs.
  std::lock_guard lock(core->hook_mutex);
  core->present_hook = std::move(hook);
}

}  // namespace vek::gpu
