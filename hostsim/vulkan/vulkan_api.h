// The Vulkan entry points the driver uses, found at run time: the loader library gives
// vkGetInstanceProcAddr, and every other function comes from it (global ones with no instance,
// instance ones from the instance, device ones from vkGetDeviceProcAddr). Nothing links Vulkan:
// the headers are Debian's libvulkan-dev, with prototypes off, and a host without a loader simply
// has no Vulkan driver.
#pragma once

#define VK_NO_PROTOTYPES
#if defined(_WIN32)
#define VK_USE_PLATFORM_WIN32_KHR
// The platform header comes with vulkan.h: without its min and max macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#else
#define VK_USE_PLATFORM_XLIB_KHR
#endif
#include <vulkan/vulkan.h>
// Xlib's macros that collide with ordinary names further on.
#undef None
#undef Status
#undef Bool
#undef Success
#undef Always

#include <string>
#include <string_view>

#include "host/error.h"

namespace vek::hostsim::vulkan {

// Functions of no instance.
#define VEK_VK_GLOBAL_FUNCTIONS(X)          \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)

// Functions of an instance and its physical devices; the platform's surface call is added below.
#define VEK_VK_INSTANCE_FUNCTIONS(X)           \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceFeatures2)              \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkEnumerateDeviceExtensionProperties)      \
  X(vkCreateDevice)                            \
  X(vkGetDeviceProcAddr)                       \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#if defined(_WIN32)
#define VEK_VK_SURFACE_FUNCTIONS(X) X(vkCreateWin32SurfaceKHR)
#else
#define VEK_VK_SURFACE_FUNCTIONS(X) X(vkCreateXlibSurfaceKHR)
#endif

// Present only with the validation layer's messenger extension.
#define VEK_VK_DEBUG_FUNCTIONS(X)   \
  X(vkCreateDebugUtilsMessengerEXT) \
  X(vkDestroyDebugUtilsMessengerEXT)

#define VEK_VK_DEVICE_FUNCTIONS(X) \
  X(vkDestroyDevice)               \
  X(vkGetDeviceQueue)              \
  X(vkDeviceWaitIdle)              \
  X(vkCreateSwapchainKHR)          \
  X(vkDestroySwapchainKHR)         \
  X(vkGetSwapchainImagesKHR)       \
  X(vkAcquireNextImageKHR)         \
  X(vkQueuePresentKHR)             \
  X(vkQueueSubmit)                 \
  X(vkCreateCommandPool)           \
  X(vkDestroyCommandPool)          \
  X(vkAllocateCommandBuffers)      \
  X(vkBeginCommandBuffer)          \
  X(vkEndCommandBuffer)            \
  X(vkResetCommandBuffer)          \
  X(vkCmdPipelineBarrier)          \
  X(vkCmdCopyBufferToImage)        \
  X(vkCmdCopyImageToBuffer)        \
  X(vkCmdBlitImage)                \
  X(vkCmdWriteTimestamp)           \
  X(vkCmdResetQueryPool)           \
  X(vkCreateQueryPool)             \
  X(vkDestroyQueryPool)            \
  X(vkGetQueryPoolResults)         \
  X(vkCreateFence)                 \
  X(vkDestroyFence)                \
  X(vkWaitForFences)               \
  X(vkResetFences)                 \
  X(vkCreateSemaphore)             \
  X(vkDestroySemaphore)            \
  X(vkCreateBuffer)                \
  X(vkDestroyBuffer)               \
  X(vkGetBufferMemoryRequirements) \
  X(vkCreateImage)                 \
  X(vkDestroyImage)                \
  X(vkGetImageMemoryRequirements)  \
  X(vkAllocateMemory)              \
  X(vkFreeMemory)                  \
  X(vkBindBufferMemory)            \
  X(vkBindImageMemory)             \
  X(vkMapMemory)                   \
  X(vkUnmapMemory)                 \
  X(vkInvalidateMappedMemoryRanges)

// Present only with VK_KHR_present_wait.
#define VEK_VK_PRESENT_WAIT_FUNCTIONS(X) X(vkWaitForPresentKHR)

#define VEK_VK_MEMBER(name) PFN_##name name = nullptr;

// The functions of the loader with no instance. [immutable once loaded; any thread]
struct GlobalFunctions {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  VEK_VK_GLOBAL_FUNCTIONS(VEK_VK_MEMBER)
};

struct InstanceFunctions {
  VEK_VK_INSTANCE_FUNCTIONS(VEK_VK_MEMBER)
  VEK_VK_SURFACE_FUNCTIONS(VEK_VK_MEMBER)
  VEK_VK_DEBUG_FUNCTIONS(VEK_VK_MEMBER)
};

struct DeviceFunctions {
  VEK_VK_DEVICE_FUNCTIONS(VEK_VK_MEMBER)
  VEK_VK_PRESENT_WAIT_FUNCTIONS(VEK_VK_MEMBER)
};

#undef VEK_VK_MEMBER

// [control thread] The loader, opened on first use and kept for the process (a loader unloaded
// under a device's threads is not safe, and opening it again costs time); its global functions.
// No loader: kErrorKindUnavailable, "no Vulkan loader: ...".
Result<const GlobalFunctions*> LoadVulkan();

// [control thread] The instance's functions; the debug ones stay null without their extension.
// A function the instance lacks: kErrorKindUnavailable naming it.
Result<InstanceFunctions> LoadInstanceFunctions(const GlobalFunctions& global, VkInstance instance);
// [control thread] The device's functions; vkWaitForPresentKHR stays null without
// `present_wait`.
Result<DeviceFunctions> LoadDeviceFunctions(const InstanceFunctions& instance, VkDevice device,
                                            bool present_wait);

// "VK_ERROR_DEVICE_LOST", or "VkResult -13" for a code this build does not name.
std::string ResultName(VkResult result);

// kErrorKindUnavailable, "vulkan: <what> failed: VK_ERROR_...", with the VkResult as its subcode
// (the host's other errors have subcode 0).
std::unexpected<Error> VulkanError(std::string_view what, VkResult result);

}  // namespace vek::hostsim::vulkan
