// The guest front buffer on its way to the window: a host-visible buffer that receives the guest's
// pixels (turned into B, G, R, A bytes as they are copied in, guest_display.h; the mapping is only
// written), an image of the front buffer's size in VK_FORMAT_B8G8R8A8_UNORM that they are copied
// into, and the commands that scale that image into an acquired swapchain image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/error.h"
#include "hostsim/vulkan/context.h"
#include "hostsim/vulkan/read_back.h"

namespace vek::hostsim::vulkan {

// [presentation thread]
class FrontBufferCopy {
 public:
  explicit FrontBufferCopy(const Context& context) : context_(context) {}
  ~FrontBufferCopy();
  FrontBufferCopy(const FrontBufferCopy&) = delete;
  FrontBufferCopy& operator=(const FrontBufferCopy&) = delete;

  // Resources for a front buffer of this size and pitch (bytes, a multiple of 4, at least
  // width × 4); kept while the size stays. The caller makes sure the GPU is done with the old ones.
  Result<> Prepare(std::uint32_t width, std::uint32_t height, std::uint32_t pitch);
  bool prepared() const { return image_ != VK_NULL_HANDLE; }
  // Where the guest's rows go: pitch × height bytes, mapped, to be written only.
  std::span<std::byte> staging() const { return staging_; }

  // Records into `commands`: the staging buffer into the image, then the image scaled onto the
  // whole of `target` (a swapchain image in any layout, left ready to present), and with
  // `read_back` the copy of target's top rows into it.
  void Record(VkCommandBuffer commands, VkImage target, VkExtent2D target_extent,
              const ShownFrameReadBack* read_back = nullptr) const;

 private:
  void Release();

  const Context& context_;
  std::uint32_t width_ = 0, height_ = 0, pitch_ = 0;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory buffer_memory_ = VK_NULL_HANDLE;
  std::span<std::byte> staging_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory image_memory_ = VK_NULL_HANDLE;
  VkFilter filter_ = VK_FILTER_NEAREST;
};

}  // namespace vek::hostsim::vulkan
