/*
 * Builds a swapchain from what the window's surface offers at the moment of the call, and
 * translates present modes to and from their names. Make asks for the surface's capabilities,
 * formats and modes, settles each choice, then creates the swapchain, fetches its images and makes
 * a semaphore for each. It ends in a swapchain, an error, or a null pointer for a surface without
 * area. Once the Swapchain object exists, a failed step destroys it on return, so the destructor
 * also has to cope with a half-made one.
 */
#include "hostsim/vulkan/swapchain.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {

namespace {

// Serves both directions of the name lookup, so a mode added here is known to both.
constexpr std::array<std::pair<std::string_view, VkPresentModeKHR>, 4> kModes = {{
    {"fifo", VK_PRESENT_MODE_FIFO_KHR},
    {"fifo_relaxed", VK_PRESENT_MODE_FIFO_RELAXED_KHR},
    {"mailbox", VK_PRESENT_MODE_MAILBOX_KHR},
    {"immediate", VK_PRESENT_MODE_IMMEDIATE_KHR},
}};

// The copy writes the console's B,G,R,A bytes: the same order on screen needs no conversion, but
// a blit converts into any other format the surface wants.
VkSurfaceFormatKHR ChooseFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
  // The wanted formats form the outer loop, so their order beats the surface's: a list of
  // R8G8B8A8_SRGB, B8G8R8A8_UNORM yields the second. UNORM comes before SRGB because a blit from a
  // UNORM image into an SRGB one encodes the values and so changes the colours.
  for (VkFormat wanted : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                          VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB}) {
    for (const VkSurfaceFormatKHR& f : formats) {
      if (f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
  }
  // Needs a list that isn't empty, which Make checks before the call.
  return formats.front();
}

}  // namespace

// The match is exact, including case; an unknown name gives none and leaves the error to the
// caller.
std::optional<VkPresentModeKHR> PresentModeFromName(std::string_view name) {
  for (const auto& [text, mode] : kModes) {
    if (text == name) return mode;
  }
  return std::nullopt;
}

std::string_view PresentModeName(VkPresentModeKHR mode) {
  for (const auto& [text, m] : kModes) {
    if (m == mode) return text;
  }
  // Stands for any mode outside the table; PresentModeFromName does not turn it back into a mode.
  return "other";
}

Result<std::unique_ptr<Swapchain>> Swapchain::Make(const Context& context,
                                                   const SwapchainOptions& options,
                                                   VkSwapchainKHR old) {
  const InstanceFunctions& vki = context.vki();
  const DeviceFunctions& vkd = context.vkd();
  const VkPhysicalDevice physical = context.physical_device();
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r =
          vki.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, context.surface(), &caps);
      r != VK_SUCCESS)
    return VulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
  // Normally the surface dictates the size, and options.window counts only when it leaves the
  // choice open.
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == UINT32_MAX) {  // the surface takes the swapchain's size
    extent.width =
        std::clamp(options.window.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height =
        std::clamp(options.window.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  // A success without a swapchain: Vulkan allows no image of zero width or height, as a minimised
  // window can report. Callers must test the pointer as well as the result.
  if (extent.width == 0 || extent.height == 0) return std::unique_ptr<Swapchain>();
  // The picture arrives by a blit, which is a transfer write.
  if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    return MakeError(kErrorKindUnavailable,
                     "vulkan: the window's swapchain images cannot be copied into");
  }

  if (options.read_back && !(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
    return MakeError(kErrorKindUnavailable,
                     "vulkan: the window's swapchain images cannot be read back");
  }

  std::uint32_t count = 0;
  if (VkResult r =
          vki.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, context.surface(), &count, nullptr);
      r != VK_SUCCESS)
    return VulkanError("vkGetPhysicalDeviceSurfaceFormatsKHR", r);
  std::vector<VkSurfaceFormatKHR> formats(count);
  // VK_INCOMPLETE: the list grew between the calls; the part given serves.
  if (VkResult r = vki.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, context.surface(), &count,
                                                            formats.data());
      r != VK_SUCCESS && r != VK_INCOMPLETE)
    return VulkanError("vkGetPhysicalDeviceSurfaceFormatsKHR", r);
  // The second call sets count to the number it filled in, so entries it left untouched are cut
  // off before a choice is made among them.
  formats.resize(count);
  if (formats.empty()) return MakeError(kErrorKindUnavailable, "vulkan: the window has no format");
  const VkSurfaceFormatKHR format = ChooseFormat(formats);
  VkFormatProperties format_props{};
  vki.vkGetPhysicalDeviceFormatProperties(physical, format.format, &format_props);
  // Being presentable does not imply that a format can be blitted into, so this is asked
  // separately.
  if (!(format_props.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
    return MakeError(kErrorKindUnavailable,
                     "vulkan: the window's format cannot be the target of a scaled copy");
  }

  if (VkResult r = vki.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, context.surface(),
                                                                 &count, nullptr);
      r != VK_SUCCESS)
    return VulkanError("vkGetPhysicalDeviceSurfacePresentModesKHR", r);
  std::vector<VkPresentModeKHR> modes(count);
  if (VkResult r = vki.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, context.surface(),
                                                                 &count, modes.data());
      r != VK_SUCCESS && r != VK_INCOMPLETE)
    return VulkanError("vkGetPhysicalDeviceSurfacePresentModesKHR", r);
  modes.resize(count);
  std::unique_ptr<Swapchain> chain(new Swapchain(context));
  chain->mode_ = options.mode;
  // A mode that isn't offered is no error: the swapchain falls back, and mode_note_ keeps the
  // reason.
  if (std::ranges::find(modes, options.mode) == modes.end()) {
    // Every surface offers FIFO.
    chain->mode_ = VK_PRESENT_MODE_FIFO_KHR;
    chain->mode_note_ = Format("{} is not offered by the window", PresentModeName(options.mode));
  }

  // Raised to the minimum first, then cut to the maximum, where 0 means no limit: 2 asked with a
  // minimum of 3 gives 3, and 8 asked with a maximum of 4 gives 4.
  std::uint32_t images = std::max(options.images, caps.minImageCount);
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);
  // Opaque keeps the window from blending with what lies behind it. Where it isn't supported, the
  // first supported mode of the list is taken, since creation must name one the surface has.
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & alpha)) {
    for (VkCompositeAlphaFlagBitsKHR a :
         {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
      if (caps.supportedCompositeAlpha & a) {
        alpha = a;
        break;
      }
    }
  }
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = context.surface();
  info.minImageCount = images;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // The source usage is added only for the read-back, whose support was checked above.
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    (options.read_back ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Keeping the current transform asks for no extra rotation at presentation.
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  info.presentMode = chain->mode_;
  info.clipped = VK_TRUE;
  // The old swapchain is retired by this call, even if creation fails, but it is not destroyed
  // here; that stays with its owner.
  info.oldSwapchain = old;
  if (VkResult r = vkd.vkCreateSwapchainKHR(context.device(), &info, nullptr, &chain->swapchain_);
      r != VK_SUCCESS) {
    // Null tells the destructor that there is no swapchain to destroy.
    chain->swapchain_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateSwapchainKHR", r);
  }
  chain->extent_ = extent;
  chain->format_ = format.format;
  if (VkResult r = vkd.vkGetSwapchainImagesKHR(context.device(), chain->swapchain_, &count, nullptr);
      r != VK_SUCCESS)
    return VulkanError("vkGetSwapchainImagesKHR", r);
  // The count may be higher than the one asked for, which was only a minimum.
  chain->images_.resize(count);
  // The swapchain's images are fixed once it is made: every one of them or a failure.
  if (VkResult r = vkd.vkGetSwapchainImagesKHR(context.device(), chain->swapchain_, &count,
                                               chain->images_.data());
      r != VK_SUCCESS)
    return VulkanError("vkGetSwapchainImagesKHR", r);
  chain->images_.resize(count);
  if (count == 0) return MakeError(kErrorKindUnavailable, "vulkan: the swapchain has no images");
  VkSemaphoreCreateInfo semaphore{};
  semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  // One semaphore per image rather than per frame: a semaphore that a present waits on is known to
  // be free again only when that image is acquired anew.
  for (std::uint32_t i = 0; i < count; ++i) {
    VkSemaphore s = VK_NULL_HANDLE;
    if (VkResult r = vkd.vkCreateSemaphore(context.device(), &semaphore, nullptr, &s);
        r != VK_SUCCESS)
      return VulkanError("vkCreateSemaphore", r);
    // Stored at once, so that if a later one fails, the destructor still destroys those already
    // made.
    chain->rendered_.push_back(s);
  }
  return chain;
}

// The images belong to the swapchain and go with it, so only the semaphores are destroyed one by
// one. Neither the GPU nor a pending present may still be using them.
Swapchain::~Swapchain() {
  const DeviceFunctions& vkd = context_.vkd();
  for (VkSemaphore s : rendered_) vkd.vkDestroySemaphore(context_.device(), s, nullptr);
  if (swapchain_ != VK_NULL_HANDLE)
    vkd.vkDestroySwapchainKHR(context_.device(), swapchain_, nullptr);
}

}  // namespace vek::hostsim::vulkan
