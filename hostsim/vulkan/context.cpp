/*
 * Sets up Vulkan for presenting to one window, in the order the handles depend on each other:
 * loader functions and instance, the window's surface, then a device with one queue that can draw
 * and present to that surface. Context::Make runs these steps on a single object, and each step
 * leaves its handles in members that the next one reads. When the surface or device step fails,
 * its error goes to the caller and the destructor releases what the earlier steps made. With
 * validation on, warnings and errors from the layer flow through a messenger callback into the
 * shared records.
 */
#include "hostsim/vulkan/context.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/vulkan/device_choice.h"
#include "hostsim/window.h"

namespace vek::hostsim::vulkan {

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
#if defined(_WIN32)
// Has to match the create call that MakeSurface compiles for the same platform, since that call is
// only usable when its extension was enabled on the instance.
constexpr const char* kPlatformSurfaceExtension = VK_KHR_WIN32_SURFACE_EXTENSION_NAME;
#else
constexpr const char* kPlatformSurfaceExtension = VK_KHR_XLIB_SURFACE_EXTENSION_NAME;
#endif

// [any thread that calls Vulkan] Counts and keeps every message of the validation layer.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* user) {
  // `user` is the raw pointer MessengerInfo stored in pUserData, so the records have to outlive
  // the messenger and the instance. A message without text is still recorded, with a placeholder.
  static_cast<VulkanRecords*>(user)->AddValidationMessage(
      static_cast<std::uint32_t>(severity),
      data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)");
  return VK_FALSE;  // the call that caused it goes on
}

// Used twice by MakeInstance: chained to the instance's create info, and to make the messenger
// that stays for the instance's lifetime. Both report to the same records.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo(VulkanRecords* records) {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  // Info and verbose messages are not asked for, so the callback gets warnings and errors only.
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = OnValidationMessage;
  info.pUserData = records;
  return info;
}

DeviceKind KindOf(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceKind::kDiscrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceKind::kIntegrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceKind::kVirtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceKind::kCpu;
    // Takes VK_PHYSICAL_DEVICE_TYPE_OTHER as well as any value a newer driver may report.
    default:
      return DeviceKind::kOther;
  }
}

// Compares the text, not the pointers, because the names in the list are character arrays filled
// in by the driver or loader. An empty list gives false.
bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::ranges::any_of(list, [&](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
}

// Whether the loader finds any Vulkan driver: an instance without extensions, and its devices.
// Without a driver the loader refuses the instance (VK_ERROR_INCOMPATIBLE_DRIVER) or lists none.
bool AnyDriver(const GlobalFunctions& vkg) {
  // Asks for 1.0 only, so that no driver is turned away over its version.
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkg.vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
  // This short-lived instance needs function pointers of its own; the Context's table is loaded
  // later, for the real instance.
  const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(
      vkg.vkGetInstanceProcAddr(instance, "vkDestroyInstance"));
  const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      vkg.vkGetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
  std::uint32_t count = 0;
  // Passing no array asks for the count alone. Vulkan's error codes are negative, so >= 0 accepts
  // every success code, and `count` is tested only after the call has filled it.
  const bool any = enumerate != nullptr && enumerate(instance, &count, nullptr) >= 0 && count > 0;
  if (destroy != nullptr) destroy(instance, nullptr);
  return any;
}

}  // namespace

Result<std::unique_ptr<Context>> Context::Make(const PresentationSurface& surface,
                                               const ContextOptions& options,
                                               std::shared_ptr<VulkanRecords> records) {
  std::unique_ptr<Context> context(new Context());
  // Has to come before MakeInstance, which hands the raw pointer of these records to the
  // messenger.
  context->records_ = std::move(records);
  if (Result<> made = context->MakeInstance(options); !made) return std::unexpected(made.error());
  if (Result<> made = context->MakeSurface(surface); !made) return std::unexpected(made.error());
  if (Result<> made = context->ChooseAndMakeDevice(options); !made)
    return std::unexpected(made.error());
  return context;
}

// Checks that everything needed is on offer before creating the instance, so that a missing
// extension or layer gives an error naming it instead of a bare Vulkan result code.
Result<> Context::MakeInstance(const ContextOptions& options) {
  Result<const GlobalFunctions*> global = LoadVulkan();
  if (!global) return std::unexpected(global.error());
  vkg_ = *global;

  std::uint32_t count = 0;
  vkg_->vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkg_->vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
  std::vector<const char*> enabled;
  // The probe runs only when the surface extension is missing, so a normal start makes no extra
  // instance. It tells a machine without a driver from one whose loader cannot present to windows.
  if (!HasExtension(extensions, VK_KHR_SURFACE_EXTENSION_NAME) && !AnyDriver(*vkg_)) {
    return MakeError(kErrorKindUnavailable,
                     "no Vulkan driver: the Vulkan loader finds none (see VK_ICD_FILENAMES and "
                     "VK_DRIVER_FILES; the Debian package mesa-vulkan-drivers has the software "
                     "one)");
  }
  for (const char* name : {VK_KHR_SURFACE_EXTENSION_NAME, kPlatformSurfaceExtension}) {
    if (!HasExtension(extensions, name)) {
      return MakeError(kErrorKindUnavailable,
                       Format("vulkan: the Vulkan loader offers no {} (no window surface)", name));
    }
    enabled.push_back(name);
  }
  std::vector<const char*> layers;
  // Filled in even without validation, but used only with it. It lives at function scope because
  // both vkCreateInstance, through pNext, and the later messenger creation read it.
  VkDebugUtilsMessengerCreateInfoEXT messenger = MessengerInfo(records_.get());
  // Validation that was asked for but is not installed is an error; the instance is not quietly
  // made without it.
  if (options.validation) {
    vkg_->vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> offered(count);
    vkg_->vkEnumerateInstanceLayerProperties(&count, offered.data());
    if (!std::ranges::any_of(offered, [](const VkLayerProperties& l) {
          return std::strcmp(l.layerName, kValidationLayer) == 0;
        })) {
      return MakeError(kErrorKindUnavailable,
                       Format("vulkan: --vk-validation: the layer {} is not installed (Debian "
                              "package vulkan-validationlayers)",
                              kValidationLayer));
    }
    layers.push_back(kValidationLayer);
    // The layer brings the messenger extension with it.
    enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vekhost";
  app.pEngineName = "vekgpu host stand-in";
  // Version 1.1 makes vkGetPhysicalDeviceFeatures2 a core function, which ChooseAndMakeDevice
  // calls without enabling an extension for it.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // With the layer on, the instance's own making and destruction are checked too.
  info.pNext = options.validation ? &messenger : nullptr;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  info.ppEnabledExtensionNames = enabled.data();
  if (VkResult r = vkg_->vkCreateInstance(&info, nullptr, &instance_); r != VK_SUCCESS) {
    // Null is what the destructor tests, so a failed creation must not leave anything else in the
    // handle.
    instance_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateInstance", r);
  }
  Result<InstanceFunctions> functions = LoadInstanceFunctions(*vkg_, instance_);
  if (!functions) return std::unexpected(functions.error());
  vki_ = *functions;
  if (options.validation) {
    if (vki_.vkCreateDebugUtilsMessengerEXT == nullptr) {
      return MakeError(kErrorKindUnavailable, "vulkan: the validation layer has no messenger");
    }
    // The messenger chained to the create info covers only the making and destruction of the
    // instance; this one covers the calls in between.
    if (VkResult r =
            vki_.vkCreateDebugUtilsMessengerEXT(instance_, &messenger, nullptr, &messenger_);
        r != VK_SUCCESS) {
      messenger_ = VK_NULL_HANDLE;
      return VulkanError("vkCreateDebugUtilsMessengerEXT", r);
    }
  }
  return {};
}

// Expects native_window to point to a NativeWindow, as the cast cannot check it. `kind` then tells
// which platform's fields are meaningful. The surface belongs to instance_, so MakeInstance must
// have succeeded first.
Result<> Context::MakeSurface(const PresentationSurface& surface) {
  const auto* window = static_cast<const NativeWindow*>(surface.native_window);
  if (window == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     "vulkan: the UI system's surface has no window (the runner opens one with "
                     "--window)");
  }
#if defined(_WIN32)
  if (window->kind != NativeWindow::Kind::kWin32 || window->win32_window == nullptr) {
    return MakeError(kErrorKindUnavailable, "vulkan: the UI system's surface is no Win32 window");
  }
  VkWin32SurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
  info.hinstance = static_cast<HINSTANCE>(window->win32_instance);
  info.hwnd = static_cast<HWND>(window->win32_window);
  const VkResult r = vki_.vkCreateWin32SurfaceKHR(instance_, &info, nullptr, &surface_);
#else
  if (window->kind != NativeWindow::Kind::kX11 || window->x11_display == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     "vulkan: no X display: the UI system's surface is no X11 window");
  }
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  // The leading :: names Xlib's global types, whatever the enclosing namespaces declare under the
  // same names.
  info.dpy = static_cast<::Display*>(window->x11_display);
  info.window = static_cast<::Window>(window->x11_window);
  const VkResult r = vki_.vkCreateXlibSurfaceKHR(instance_, &info, nullptr, &surface_);
#endif
  if (r != VK_SUCCESS) {
    surface_ = VK_NULL_HANDLE;
    return VulkanError("making the window's surface", r);
  }
  return {};
}

// Collects what is needed about every device, lets ChooseDevice pick one by index, then makes a
// logical device with the swapchain extension and, where supported, present wait. The surface must
// exist already, because a queue family counts only if it can present to it.
Result<> Context::ChooseAndMakeDevice(const ContextOptions& options) {
  std::uint32_t count = 0;
  if (VkResult r = vki_.vkEnumeratePhysicalDevices(instance_, &count, nullptr); r < 0)
    return VulkanError("vkEnumeratePhysicalDevices", r);
  std::vector<VkPhysicalDevice> physical(count);
  vki_.vkEnumeratePhysicalDevices(instance_, &count, physical.data());
  // The second call may return fewer devices than the first counted; this drops the unused null
  // handles.
  physical.resize(count);

  // These three vectors run parallel to `physical`: each pass of the loop adds one entry to each,
  // even for a device that cannot present, so the index ChooseDevice returns fits them all.
  std::vector<DeviceCandidate> candidates;
  std::vector<std::uint32_t> families;  // per device: its family that presents, or UINT32_MAX
  std::vector<std::uint32_t> timestamp_bits;
  for (VkPhysicalDevice p : physical) {
    VkPhysicalDeviceProperties props{};
    vki_.vkGetPhysicalDeviceProperties(p, &props);
    std::uint32_t n = 0;
    vki_.vkGetPhysicalDeviceQueueFamilyProperties(p, &n, nullptr);
    std::vector<VkQueueFamilyProperties> list(n);
    vki_.vkGetPhysicalDeviceQueueFamilyProperties(p, &n, list.data());
    // UINT32_MAX means none found, and the loop stops at the first match. With family 0 compute
    // only and families 1 and 2 both graphics and presenting, the result is 1.
    std::uint32_t family = UINT32_MAX;
    for (std::uint32_t i = 0; i < n && family == UINT32_MAX; ++i) {
      VkBool32 presents = VK_FALSE;
      // Graphics queues do transfers and blits.
      if ((list[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
          vki_.vkGetPhysicalDeviceSurfaceSupportKHR(p, i, surface_, &presents) == VK_SUCCESS &&
          presents == VK_TRUE) {
        family = i;
      }
    }
    std::uint32_t extension_count = 0;
    vki_.vkEnumerateDeviceExtensionProperties(p, nullptr, &extension_count, nullptr);
    std::vector<VkExtensionProperties> extensions(extension_count);
    vki_.vkEnumerateDeviceExtensionProperties(p, nullptr, &extension_count, extensions.data());
    // Without a swapchain the device cannot present here whatever its queues offer, so it gets the
    // same mark as one without a family.
    if (!HasExtension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) family = UINT32_MAX;
    candidates.push_back({props.deviceName, KindOf(props.deviceType), family != UINT32_MAX});
    families.push_back(family);
    // The test comes first because UINT32_MAX must not index the list. Zero valid bits means the
    // family's queues write no timestamps.
    timestamp_bits.push_back(family != UINT32_MAX ? list[family].timestampValidBits : 0);
  }
  Result<std::size_t> chosen = ChooseDevice(candidates, options.device);
  if (!chosen) return std::unexpected(chosen.error());
  physical_device_ = physical[*chosen];
  queue_family_ = families[*chosen];
  vki_.vkGetPhysicalDeviceProperties(physical_device_, &properties_);
  // Needs both a queue that writes timestamps and a tick length to convert them: 64 valid bits
  // with a period of 1.0 ns gives true, 0 bits gives false whatever the period.
  timestamps_ = timestamp_bits[*chosen] > 0 && properties_.limits.timestampPeriod > 0.0f;

  std::uint32_t extension_count = 0;
  vki_.vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &extension_count, nullptr);
  std::vector<VkExtensionProperties> extensions(extension_count);
  vki_.vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &extension_count,
                                            extensions.data());
  std::vector<const char*> enabled = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkPhysicalDevicePresentWaitFeaturesKHR wait_features{};
  wait_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
  VkPhysicalDevicePresentIdFeaturesKHR id_features{};
  id_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
  // Links the two feature structs. The same chain serves twice: the driver fills it in during the
  // query below, and vkCreateDevice then reads it as the features to enable.
  id_features.pNext = &wait_features;
  if (HasExtension(extensions, VK_KHR_PRESENT_ID_EXTENSION_NAME) &&
      HasExtension(extensions, VK_KHR_PRESENT_WAIT_EXTENSION_NAME)) {
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &id_features;
    vki_.vkGetPhysicalDeviceFeatures2(physical_device_, &features);
    // An offered extension does not imply its feature is supported, so both flags are checked.
    // They are needed together because a present wait names the present by its id.
    present_wait_ = id_features.presentId == VK_TRUE && wait_features.presentWait == VK_TRUE;
  }
  if (present_wait_) {
    enabled.push_back(VK_KHR_PRESENT_ID_EXTENSION_NAME);
    enabled.push_back(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
  }

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  // Chained only when both features came back true, in step with the two extension names added
  // above.
  info.pNext = present_wait_ ? &id_features : nullptr;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  info.ppEnabledExtensionNames = enabled.data();
  if (VkResult r = vki_.vkCreateDevice(physical_device_, &info, nullptr, &device_);
      r != VK_SUCCESS) {
    device_ = VK_NULL_HANDLE;
    return VulkanError(Format("vkCreateDevice on {}", properties_.deviceName), r);
  }
  Result<DeviceFunctions> functions = LoadDeviceFunctions(vki_, device_, present_wait_);
  if (!functions) {
    // Without its functions the destructor could not let the device go: done here.
    if (auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(
            vki_.vkGetDeviceProcAddr(device_, "vkDestroyDevice")))
      destroy(device_, nullptr);
    // Keeps the destructor from calling through vkd_, which has not been filled at this point.
    device_ = VK_NULL_HANDLE;
    return std::unexpected(functions.error());
  }
  vkd_ = *functions;
  // Index 0 is the one queue requested above. It belongs to the device and is never destroyed
  // separately.
  vkd_.vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  return {};
}

// Returns the lowest memory type that the resource allows and that has all of `flags`. Bit i of
// type_bits allows type i: with type_bits 0b1010 types 0 and 2 are skipped, and type 3 is returned
// if type 1 lacks a flag. Flags of 0 accept the first allowed type.
Result<std::uint32_t> Context::MemoryType(std::uint32_t type_bits,
                                          VkMemoryPropertyFlags flags) const {
  VkPhysicalDeviceMemoryProperties memory{};
  vki_.vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory);
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((type_bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  return MakeError(kErrorKindUnavailable, "vulkan: the device has no memory of the kind needed");
}

// Releases in reverse order of creation, skipping handles that were never made. Whatever was made
// from the device must be destroyed before this runs.
Context::~Context() {
  if (device_ != VK_NULL_HANDLE) {
    // A device may not be destroyed while its queue still has work running.
    vkd_.vkDeviceWaitIdle(device_);
    vkd_.vkDestroyDevice(device_, nullptr);
  }
  if (surface_ != VK_NULL_HANDLE) vki_.vkDestroySurfaceKHR(instance_, surface_, nullptr);
  if (messenger_ != VK_NULL_HANDLE)
    vki_.vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
  // Comes last, as the surface and the messenger belong to the instance. With validation on, this
  // call can still report messages; records_ is alive for them because members are destroyed after
  // the destructor's body.
  if (instance_ != VK_NULL_HANDLE) vki_.vkDestroyInstance(instance_, nullptr);
}

}  // namespace vek::hostsim::vulkan
