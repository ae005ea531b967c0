// The driver's instance, validation messenger, window surface, chosen device and its queue: made
// together at the driver's start, destroyed together in the reverse order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/vulkan/vulkan_api.h"
#include "hostsim/vulkan/vulkan_records.h"

namespace vek::hostsim::vulkan {

struct ContextOptions {
  bool validation = false;  // the Khronos validation layer, its messages into `records`
  std::string device;       // a device selector (device_choice.h); empty: the best
};

// [control thread makes and destroys it; the presentation thread uses it in between]
class Context {
 public:
  // Errors: no loader, no window on the surface, no device, no validation layer, a failed call;
  // each kErrorKindUnavailable (or kErrorKindInvalidArgument for a device selector that matches
  // nothing) with a message that says which.
  static Result<std::unique_ptr<Context>> Make(const PresentationSurface& surface,
                                               const ContextOptions& options,
                                               std::shared_ptr<VulkanRecords> records);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const InstanceFunctions& vki() const { return vki_; }
  const DeviceFunctions& vkd() const { return vkd_; }
  VkPhysicalDevice physical_device() const { return physical_device_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  std::uint32_t queue_family() const { return queue_family_; }
  VkSurfaceKHR surface() const { return surface_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  // The queue's timestamps are valid, so GPU times can be measured.
  bool timestamps() const { return timestamps_; }
  // VK_KHR_present_id and VK_KHR_present_wait are on.
  bool present_wait() const { return present_wait_; }

  // A memory type of `type_bits` with `flags`, or none.
  Result<std::uint32_t> MemoryType(std::uint32_t type_bits, VkMemoryPropertyFlags flags) const;

 private:
  Context() = default;
  Result<> MakeInstance(const ContextOptions& options);
  Result<> MakeSurface(const PresentationSurface& surface);
  Result<> ChooseAndMakeDevice(const ContextOptions& options);

  std::shared_ptr<VulkanRecords> records_;  // the messenger's callback writes here
  const GlobalFunctions* vkg_ = nullptr;
  InstanceFunctions vki_{};
  DeviceFunctions vkd_{};
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  bool timestamps_ = false;
  bool present_wait_ = false;
};

}  // namespace vek::hostsim::vulkan
