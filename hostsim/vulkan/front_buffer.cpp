/*
 * Brings one guest frame to a swapchain image in two GPU steps: a copy from host-written staging
 * memory into an image of the frame's own size, then a blit that scales this image over the whole
 * target. Prepare makes the buffer, the image and their memory, and must have succeeded before
 * Record, which creates nothing and only adds commands. Release serves the destructor as well as a
 * change of size, so whatever a failed Prepare leaves behind is freed by the next one or by the
 * destructor.
 */
#include "hostsim/vulkan/front_buffer.h"

#include <algorithm>
#include <cstring>

#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {

namespace {

// Has to match the byte order of the staging rows, because a buffer-to-image copy moves bytes
// unchanged; a conversion to the target's format happens later, in the blit.
constexpr VkFormat kImageFormat = VK_FORMAT_B8G8R8A8_UNORM;

// Covers the single mip level and layer of a colour image. Both queue families are IGNORED, so no
// ownership passes between queues; the pipeline stages are left to the caller's
// vkCmdPipelineBarrier.
VkImageMemoryBarrier Barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                             VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

}  // namespace

FrontBufferCopy::~FrontBufferCopy() { Release(); }

// Each handle is tested on its own, since a Prepare that failed halfway leaves only some of them
// set. The GPU must no longer use any of them.
void FrontBufferCopy::Release() {
  const DeviceFunctions& vkd = context_.vkd();
  const VkDevice device = context_.device();
  if (image_ != VK_NULL_HANDLE) vkd.vkDestroyImage(device, image_, nullptr);
  if (image_memory_ != VK_NULL_HANDLE) vkd.vkFreeMemory(device, image_memory_, nullptr);
  if (buffer_ != VK_NULL_HANDLE) vkd.vkDestroyBuffer(device, buffer_, nullptr);
  // Freeing mapped memory unmaps it.
  if (buffer_memory_ != VK_NULL_HANDLE) vkd.vkFreeMemory(device, buffer_memory_, nullptr);
  image_ = VK_NULL_HANDLE;
  image_memory_ = VK_NULL_HANDLE;
  buffer_ = VK_NULL_HANDLE;
  buffer_memory_ = VK_NULL_HANDLE;
  // The span pointed into the mapping that went away with buffer_memory_.
  staging_ = {};
  width_ = height_ = pitch_ = 0;
}

Result<> FrontBufferCopy::Prepare(std::uint32_t width, std::uint32_t height, std::uint32_t pitch) {
  // The pitch counts too: it sets the buffer's size and the row length of the copy, even when the
  // picture's size stays the same.
  if (prepared() && width == width_ && height == height_ && pitch == pitch_) return {};
  Release();
  const DeviceFunctions& vkd = context_.vkd();
  const VkDevice device = context_.device();
  // Widened before multiplying, so the product is formed in 64 bits: a pitch of 5120 and 720 rows
  // give 3,686,400 bytes.
  const VkDeviceSize size = VkDeviceSize{pitch} * height;

  VkBufferCreateInfo buffer{};
  buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer.size = size;
  buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkd.vkCreateBuffer(device, &buffer, nullptr, &buffer_); r != VK_SUCCESS) {
    // After a failed create the handle's value can't be relied on; null keeps Release from
    // destroying it.
    buffer_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateBuffer", r);
  }
  VkMemoryRequirements needs{};
  vkd.vkGetBufferMemoryRequirements(device, buffer_, &needs);
  // Host-visible so that it can be mapped, coherent so that the host's writes need no flush before
  // the submit.
  Result<std::uint32_t> type =
      context_.MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) return std::unexpected(type.error());
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The size the device asks for, which may be larger than the buffer's own.
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *type;
  if (VkResult r = vkd.vkAllocateMemory(device, &allocate, nullptr, &buffer_memory_);
      r != VK_SUCCESS) {
    buffer_memory_ = VK_NULL_HANDLE;
    return VulkanError("vkAllocateMemory", r);
  }
  if (VkResult r = vkd.vkBindBufferMemory(device, buffer_, buffer_memory_, 0); r != VK_SUCCESS)
    return VulkanError("vkBindBufferMemory", r);
  void* mapped = nullptr;
  if (VkResult r = vkd.vkMapMemory(device, buffer_memory_, 0, size, 0, &mapped); r != VK_SUCCESS)
    return VulkanError("vkMapMemory", r);
  // Stays mapped until Release, so each frame is written through the same span.
  staging_ = std::span(static_cast<std::byte*>(mapped), static_cast<std::size_t>(size));

  VkImageCreateInfo image{};
  image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = kImageFormat;
  image.extent = {width, height, 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  // The host never touches this image, so the device may lay it out as it likes. It is the
  // destination of the copy and the source of the blit, hence both usages.
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  image.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkd.vkCreateImage(device, &image, nullptr, &image_); r != VK_SUCCESS) {
    image_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateImage", r);
  }
  vkd.vkGetImageMemoryRequirements(device, image_, &needs);
  type = context_.MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) return std::unexpected(type.error());
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *type;
  if (VkResult r = vkd.vkAllocateMemory(device, &allocate, nullptr, &image_memory_);
      r != VK_SUCCESS) {
    image_memory_ = VK_NULL_HANDLE;
    return VulkanError("vkAllocateMemory", r);
  }
  if (VkResult r = vkd.vkBindImageMemory(device, image_, image_memory_, 0); r != VK_SUCCESS)
    return VulkanError("vkBindImageMemory", r);

  VkFormatProperties props{};
  context_.vki().vkGetPhysicalDeviceFormatProperties(context_.physical_device(), kImageFormat,
                                                     &props);
  // A blit may filter linearly only where the format has this feature; nearest needs none.
  filter_ = (props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)
                ? VK_FILTER_LINEAR
                : VK_FILTER_NEAREST;
  // Stored last: until here they are the zeros Release left, so after a failure the next call with
  // a real size starts afresh instead of returning early.
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  return {};
}

void FrontBufferCopy::Record(VkCommandBuffer commands, VkImage target, VkExtent2D target_extent,
                             const ShownFrameReadBack* read_back) const {
  const DeviceFunctions& vkd = context_.vkd();
  // The staging buffer was written by the host before the submit, which makes it visible.
  VkImageMemoryBarrier to_copy =
      Barrier(image_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  VkImageMemoryBarrier target_to_blit =
      Barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkImageMemoryBarrier before[] = {to_copy, target_to_blit};
  // UNDEFINED drops the old contents of both images, which are overwritten in full anyway. The
  // transfer source stage holds the copy back until an earlier blit out of image_ is done; a
  // submit that waits for the acquired image must have that wait cover the transfer stage too, or
  // the target's transition could run ahead of it.
  vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           0, 0, nullptr, 0, nullptr, 2, before);

  VkBufferImageCopy copy{};
  // Counted in pixels, while the pitch is in bytes: for a width of 1280, a pitch of 6144 gives
  // 1536, and the 256 padding pixels of each row are skipped.
  copy.bufferRowLength = pitch_ / 4;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width_, height_, 1};
  vkd.vkCmdCopyBufferToImage(commands, buffer_, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                             &copy);

  // The blit must see the finished copy, and reads the image in the source layout.
  VkImageMemoryBarrier to_blit =
      Barrier(image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           0, 0, nullptr, 0, nullptr, 1, &to_blit);

  // The first corner of both boxes stays at zero, so the whole image lands on the whole target and
  // the aspect ratio is not kept: 1280 x 720 onto 1920 x 1200 stretches by 1.5 across and 1.67
  // down.
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_), 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {static_cast<std::int32_t>(target_extent.width),
                        static_cast<std::int32_t>(target_extent.height), 1};
  vkd.vkCmdBlitImage(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, filter_);

  // Follows the target's layout, since the last barrier must name the one it is really in: the
  // read-back leaves it as a transfer source.
  VkImageLayout written = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  if (read_back != nullptr) {
    read_back->Record(commands, target);
    written = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  }
  // No destination access: presentation is ordered by semaphores, not by an access mask.
  VkImageMemoryBarrier to_present = Barrier(target, written, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                            VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                           &to_present);
}

}  // namespace vek::hostsim::vulkan
