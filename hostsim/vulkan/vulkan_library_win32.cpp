/*
 * Resolves Vulkan at run time through LoadLibraryA and GetProcAddress, so a machine without the
 * DLL gets an error value from this call. A missing library is reported with the system's error
 * number, a missing export by name alone.
 */
#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/vulkan/vulkan_library.h"

namespace vek::hostsim::vulkan {

Result<PFN_vkGetInstanceProcAddr> OpenLoaderLibrary() {
  constexpr const char* kName = "vulkan-1.dll";
  // Never freed: see LoadVulkan.
  HMODULE library = LoadLibraryA(kName);
  if (library == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("no Vulkan loader: {} could not be loaded (error {})", kName,
                            static_cast<unsigned long>(GetLastError())));
  }
  FARPROC entry = GetProcAddress(library, "vkGetInstanceProcAddr");
  if (entry == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("no Vulkan loader: {} has no vkGetInstanceProcAddr", kName));
  }
  // Going through void* avoids a direct cast between unrelated function pointer types.
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(reinterpret_cast<void*>(entry));
}

}  // namespace vek::hostsim::vulkan
