/*
 * Resolves Vulkan at run time through dlopen and dlsym, so a host without the loader gets an error
 * value from this call. Both failures share one error kind and differ only in their text.
 */
#include <dlfcn.h>

#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/vulkan/vulkan_library.h"

namespace vek::hostsim::vulkan {

Result<PFN_vkGetInstanceProcAddr> OpenLoaderLibrary() {
  constexpr const char* kName = "libvulkan.so.1";
  // Never closed: see LoadVulkan.
  void* library = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears the stored error as it returns it, so a second call could give null.
    const char* why = dlerror();
    return MakeError(kErrorKindUnavailable,
                     Format("no Vulkan loader: {} could not be loaded ({})", kName,
                            why != nullptr ? why : "no reason given"));
  }
  void* entry = dlsym(library, "vkGetInstanceProcAddr");
  if (entry == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("no Vulkan loader: {} has no vkGetInstanceProcAddr", kName));
  }
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(entry);
}

}  // namespace vek::hostsim::vulkan
