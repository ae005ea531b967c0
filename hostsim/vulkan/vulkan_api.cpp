/*
 * Fills the function tables through which the driver calls Vulkan, and turns VkResult codes into
 * text and errors. Loading goes in three steps, each needing the one before: the loader library
 * gives the global functions, these find the instance's, and the instance's find the device's.
 * Lists of names in the header drive the lookups, so that a table's members and the names asked
 * for cannot drift apart.
 */
#include "hostsim/vulkan/vulkan_api.h"

#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/vulkan/vulkan_library.h"

namespace vek::hostsim::vulkan {

namespace {

// Stores the pointer even when it is null, and reports which it was; callers with optional
// functions ignore the answer.
template <class Fn>
bool Find(Fn& fn, PFN_vkVoidFunction found) {
  fn = reinterpret_cast<Fn>(found);
  return fn != nullptr;
}

std::unexpected<Error> Missing(std::string_view where, std::string_view name) {
  return MakeError(kErrorKindUnavailable, Format("vulkan: {} offers no {}", where, name));
}

}  // namespace

Result<const GlobalFunctions*> LoadVulkan() {
  // Constant-initialised and never destroyed: the loader stays for the process (see the header).
  static constinit GlobalFunctions functions{};
  // Set only after every lookup has succeeded, so a failed load is tried afresh by the next call.
  static constinit bool loaded = false;  // [control thread]
  if (loaded) return &functions;
  Result<PFN_vkGetInstanceProcAddr> entry = OpenLoaderLibrary();
  if (!entry) return std::unexpected(entry.error());
  // Filled apart from the static table, so a lookup that fails halfway leaves no partly filled
  // table behind.
  GlobalFunctions f;
  f.vkGetInstanceProcAddr = *entry;
#define VEK_VK_FIND(name)                                            \
  if (!Find(f.name, f.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name))) \
    return Missing("the Vulkan loader", #name);
  VEK_VK_GLOBAL_FUNCTIONS(VEK_VK_FIND)
#undef VEK_VK_FIND
  functions = f;
  loaded = true;
  return &functions;
}

Result<InstanceFunctions> LoadInstanceFunctions(const GlobalFunctions& global,
                                                VkInstance instance) {
  InstanceFunctions f;
// The macro returns from the enclosing function at the first missing name. It is defined again
// below without that return, for functions that may be absent.
#define VEK_VK_FIND(name)                                           \
  if (!Find(f.name, global.vkGetInstanceProcAddr(instance, #name))) \
    return Missing("the Vulkan instance", #name);
  VEK_VK_INSTANCE_FUNCTIONS(VEK_VK_FIND)
  VEK_VK_SURFACE_FUNCTIONS(VEK_VK_FIND)
#undef VEK_VK_FIND
#define VEK_VK_FIND(name) Find(f.name, global.vkGetInstanceProcAddr(instance, #name));
  VEK_VK_DEBUG_FUNCTIONS(VEK_VK_FIND)
#undef VEK_VK_FIND
  return f;
}

Result<DeviceFunctions> LoadDeviceFunctions(const InstanceFunctions& instance, VkDevice device,
                                            bool present_wait) {
  DeviceFunctions f;
#define VEK_VK_FIND(name)                                         \
  if (!Find(f.name, instance.vkGetDeviceProcAddr(device, #name))) \
    return Missing("the Vulkan device", #name);
  VEK_VK_DEVICE_FUNCTIONS(VEK_VK_FIND)
  if (present_wait) {
    // Asked for only when the caller enabled the feature; once asked for, a missing function fails
    // the load like any other.
    VEK_VK_PRESENT_WAIT_FUNCTIONS(VEK_VK_FIND)
  }
#undef VEK_VK_FIND
  return f;
}

std::string ResultName(VkResult result) {
  switch (result) {
// The code's own spelling becomes the text, so name and value cannot disagree.
#define VEK_VK_NAME(code) \
  case code:              \
    return #code;
    VEK_VK_NAME(VK_SUCCESS)
    VEK_VK_NAME(VK_NOT_READY)
    VEK_VK_NAME(VK_TIMEOUT)
    VEK_VK_NAME(VK_EVENT_SET)
    VEK_VK_NAME(VK_EVENT_RESET)
    VEK_VK_NAME(VK_INCOMPLETE)
    VEK_VK_NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
    VEK_VK_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    VEK_VK_NAME(VK_ERROR_INITIALIZATION_FAILED)
    VEK_VK_NAME(VK_ERROR_DEVICE_LOST)
    VEK_VK_NAME(VK_ERROR_MEMORY_MAP_FAILED)
    VEK_VK_NAME(VK_ERROR_LAYER_NOT_PRESENT)
    VEK_VK_NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
    VEK_VK_NAME(VK_ERROR_FEATURE_NOT_PRESENT)
    VEK_VK_NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
    VEK_VK_NAME(VK_ERROR_TOO_MANY_OBJECTS)
    VEK_VK_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
    VEK_VK_NAME(VK_ERROR_SURFACE_LOST_KHR)
    VEK_VK_NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    VEK_VK_NAME(VK_SUBOPTIMAL_KHR)
    VEK_VK_NAME(VK_ERROR_OUT_OF_DATE_KHR)
    VEK_VK_NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
    VEK_VK_NAME(VK_ERROR_VALIDATION_FAILED_EXT)
    VEK_VK_NAME(VK_ERROR_UNKNOWN)
#undef VEK_VK_NAME
    default:
      return Format("VkResult {}", static_cast<int>(result));
  }
}

std::unexpected<Error> VulkanError(std::string_view what, VkResult result) {
  // The VkResult travels on as the subcode, which lets the driver tell a lost surface or device
  // from other failures without reading the message.
  return MakeError(kErrorKindUnavailable, Format("vulkan: {} failed: {}", what, ResultName(result)),
                   static_cast<std::int32_t>(result));
}

}  // namespace vek::hostsim::vulkan
