// The system's side of loading Vulkan: the loader library by its platform name, and its one
// exported entry point. [control thread]
#pragma once

#include "host/error.h"
#include "hostsim/vulkan/vulkan_api.h"

namespace vek::hostsim::vulkan {

// Opens libvulkan.so.1 (vulkan-1.dll on Windows) for the rest of the process and gives its
// vkGetInstanceProcAddr. Without it: kErrorKindUnavailable, "no Vulkan loader: ..." with the
// system's reason.
Result<PFN_vkGetInstanceProcAddr> OpenLoaderLibrary();

}  // namespace vek::hostsim::vulkan
