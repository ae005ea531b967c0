// The swapchain on the window's surface: its images, the format and size they have, and one
// semaphore per image that its copy signals and its present waits on (an image's semaphore is
// free again once the image is acquired again, so no present can still wait on it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "hostsim/vulkan/context.h"

namespace vek::hostsim::vulkan {

// "fifo", "fifo_relaxed", "mailbox", "immediate"; none for another text.
std::optional<VkPresentModeKHR> PresentModeFromName(std::string_view name);
std::string_view PresentModeName(VkPresentModeKHR mode);

struct SwapchainOptions {
  VkPresentModeKHR mode = VK_PRESENT_MODE_MAILBOX_KHR;
  std::uint32_t images = 3;  // asked for; the surface's limits and the driver may give more
  VkExtent2D window{};       // the window's size, where the surface does not say its own
  bool read_back = false;    // the images can be copied from (read_back.h)
};

// [control thread at start, then the presentation thread; destroyed by whichever holds it]
class Swapchain {
 public:
  // A swapchain, replacing `old` (which the caller destroys afterwards), or null while the window
  // has no area (minimised).
  static Result<std::unique_ptr<Swapchain>> Make(const Context& context,
                                                 const SwapchainOptions& options,
                                                 VkSwapchainKHR old);
  ~Swapchain();
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  VkSwapchainKHR handle() const { return swapchain_; }
  VkExtent2D extent() const { return extent_; }
  VkFormat format() const { return format_; }
  const std::vector<VkImage>& images() const { return images_; }
  VkSemaphore rendered(std::uint32_t image) const { return rendered_[image]; }
  VkPresentModeKHR mode() const { return mode_; }
  // Why the mode differs from the one asked for; empty when it does not.
  const std::string& mode_note() const { return mode_note_; }

 private:
  explicit Swapchain(const Context& context) : context_(context) {}

  const Context& context_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkExtent2D extent_{};
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> rendered_;
  VkPresentModeKHR mode_ = VK_PRESENT_MODE_FIFO_KHR;
  std::string mode_note_;
};

}  // namespace vek::hostsim::vulkan
