// The top rows of each presented swapchain image copied back into host memory, and the frame code
// (frame_code.h) decoded from them: what the window was given for each present, for a test to hold
// against the frame the present took. Off unless asked for; it costs a copy of a few rows and a
// decode per present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/error.h"
#include "hostsim/vulkan/context.h"

namespace vek::hostsim::vulkan {

// The frame code in `rows` rows of `width` pixels, 4 bytes each in `format`'s byte order
// (B8G8R8A8 or R8G8B8A8, either numeric form), rows `width` x 4 bytes apart; none where no row
// holds a whole code.
std::optional<std::uint32_t> DecodeShownFrame(std::span<const std::byte> pixels,
                                              std::uint32_t width, std::uint32_t rows,
                                              VkFormat format);

// [presentation thread]
class ShownFrameReadBack {
 public:
  explicit ShownFrameReadBack(const Context& context) : context_(context) {}
  ~ShownFrameReadBack();
  ShownFrameReadBack(const ShownFrameReadBack&) = delete;
  ShownFrameReadBack& operator=(const ShownFrameReadBack&) = delete;

  // A buffer for the top rows of an image of `extent`; kept while the extent stays. The caller
  // makes sure the GPU is done with the old one.
  Result<> Prepare(VkExtent2D extent);

  // Records into `commands`, after the image was written (`image` in TRANSFER_DST_OPTIMAL, its
  // transfer writes made available): the copy of its top rows into the buffer; `image` is left in
  // TRANSFER_SRC_OPTIMAL.
  void Record(VkCommandBuffer commands, VkImage image) const;

  // Once the GPU has finished the recorded copy: the frame code the rows hold.
  std::optional<std::uint32_t> Decode(VkFormat format) const;

 private:
  void Release();

  const Context& context_;
  VkExtent2D extent_{};
  std::uint32_t rows_ = 0;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  bool coherent_ = true;
  std::span<std::byte> mapped_;
};

}  // namespace vek::hostsim::vulkan
