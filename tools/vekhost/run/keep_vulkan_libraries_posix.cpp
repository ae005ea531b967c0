// Under AddressSanitizer only: the Vulkan loader unloads the device's and the layers' libraries at
// vkDestroyInstance, and LeakSanitizer then reports what their globals still held as leaked, from
// code it can no longer name, so that a clean run on the Vulkan driver would exit 1. The runner
// keeps those libraries loaded until it exits; every other dlclose (the module's among them) goes
// to the system's as ever, and the runner's own leaks are still found.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {

// A Vulkan device library answers vk_icdGetInstanceProcAddr, a layer its negotiation call.
bool IsVulkanDeviceOrLayer(void* handle) {
  return dlsym(handle, "vk_icdGetInstanceProcAddr") != nullptr ||
         dlsym(handle, "vkNegotiateLoaderLayerInterfaceVersion") != nullptr;
}

}  // namespace

// Exported from the runner (its link options), so that the loader's dlclose comes here.
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) noexcept {
  using Close = int (*)(void*);
  static const auto system_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
  if (IsVulkanDeviceOrLayer(handle)) return 0;
  return system_close(handle);
}
#endif
