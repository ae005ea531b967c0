/*
 * Copies the top rows of a presented image into mapped host memory and decodes the frame code from
 * them. Prepare sizes the buffer for the image, Record adds the copy to the frame's command
 * buffer, and once the GPU has finished, Decode makes the bytes visible to the host and passes
 * them to DecodeShownFrame. That function makes no Vulkan calls and works on any pixel bytes.
 */
#include "hostsim/vulkan/read_back.h"

#include <algorithm>

#include "hostsim/frame_code.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {

namespace {

// The SRGB forms differ from UNORM in numeric meaning, not in byte order. Any format not listed is
// read as blue first.
bool RedFirst(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::uint32_t> DecodeShownFrame(std::span<const std::byte> pixels,
                                              std::uint32_t width, std::uint32_t rows,
                                              VkFormat format) {
  // A span that is too short gives no code rather than a read past its end; a longer one is
  // accepted. The product is formed in size_t.
  if (pixels.size() < std::size_t{width} * rows * 4) return std::nullopt;
  const bool red_first = RedFirst(format);
  return frame_code::Decode(width, rows, [&](std::uint32_t x, std::uint32_t y) {
    const std::byte* p = pixels.data() + (std::size_t{y} * width + x) * 4;
    const std::uint32_t first = std::to_integer<std::uint32_t>(p[0]);
    const std::uint32_t green = std::to_integer<std::uint32_t>(p[1]);
    const std::uint32_t third = std::to_integer<std::uint32_t>(p[2]);
    // Both orders end up as red, green, blue from the high byte down, with the fourth byte
    // ignored: bytes 10 20 30 (hex) become 0x102030 when red comes first and 0x302010 when blue
    // does.
    return red_first ? first << 16 | green << 8 | third : third << 16 | green << 8 | first;
  });
}

ShownFrameReadBack::~ShownFrameReadBack() { Release(); }

// Also run on a half-made set, hence the null checks. Emptying mapped_ is what makes Decode answer
// none until the next successful Prepare.
void ShownFrameReadBack::Release() {
  const DeviceFunctions& vkd = context_.vkd();
  if (buffer_ != VK_NULL_HANDLE) vkd.vkDestroyBuffer(context_.device(), buffer_, nullptr);
  if (memory_ != VK_NULL_HANDLE) vkd.vkFreeMemory(context_.device(), memory_, nullptr);
  buffer_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  mapped_ = {};
  extent_ = {};
  rows_ = 0;
}

Result<> ShownFrameReadBack::Prepare(VkExtent2D extent) {
  if (buffer_ != VK_NULL_HANDLE && extent.width == extent_.width &&
      extent.height == extent_.height)
    return {};
  Release();
  const DeviceFunctions& vkd = context_.vkd();
  const VkDevice device = context_.device();
  // The code fills the top eighth of the picture; the top sixteenth holds whole rows of it.
  const std::uint32_t rows = std::max<std::uint32_t>(1, extent.height / 16);
  // A height of 1080 gives 67 rows, well inside the 135 of the top eighth; a height below 16 still
  // gives one row. At a width of 1920 the buffer takes 1920 x 67 x 4 = 514,560 bytes.
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = VkDeviceSize{extent.width} * rows * 4;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkd.vkCreateBuffer(device, &info, nullptr, &buffer_); r != VK_SUCCESS) {
    buffer_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateBuffer", r);
  }
  VkMemoryRequirements needs{};
  vkd.vkGetBufferMemoryRequirements(device, buffer_, &needs);
  // Read by the host: cached memory where there is some.
  Result<std::uint32_t> type = context_.MemoryType(
      needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
  // Cached memory is treated as non-coherent without asking which it is; on memory that is both,
  // the invalidate in Decode is merely superfluous.
  coherent_ = false;
  if (!type) {
    type = context_.MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    coherent_ = true;
  }
  if (!type) return std::unexpected(type.error());
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *type;
  if (VkResult r = vkd.vkAllocateMemory(device, &allocate, nullptr, &memory_); r != VK_SUCCESS) {
    memory_ = VK_NULL_HANDLE;
    return VulkanError("vkAllocateMemory", r);
  }
  if (VkResult r = vkd.vkBindBufferMemory(device, buffer_, memory_, 0); r != VK_SUCCESS)
    return VulkanError("vkBindBufferMemory", r);
  void* mapped = nullptr;
  if (VkResult r = vkd.vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
    return VulkanError("vkMapMemory", r);
  // Spans the pixels only, not the padding the allocation may add. The extent and rows are set
  // after every step has succeeded, so a failed call is not mistaken for a kept buffer.
  mapped_ = std::span(static_cast<std::byte*>(mapped), static_cast<std::size_t>(info.size));
  extent_ = extent;
  rows_ = rows;
  return {};
}

// Needs a successful Prepare with this image's extent, and an image created with transfer-source
// usage. The barrier makes the copy wait for the transfer that wrote the picture.
void ShownFrameReadBack::Record(VkCommandBuffer commands, VkImage image) const {
  const DeviceFunctions& vkd = context_.vkd();
  VkImageMemoryBarrier to_read{};
  to_read.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_read.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_read.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  to_read.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_read.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_read.image = image;
  to_read.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           0, 0, nullptr, 0, nullptr, 1, &to_read);
  // A row length left at zero means tightly packed rows, width x 4 bytes apart, which is how
  // DecodeShownFrame steps through them. The zero offset starts the copy at the top left.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {extent_.width, rows_, 1};
  vkd.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer_, 1,
                             &copy);
  // Waiting for the GPU to finish does not by itself make its writes visible to the host; this
  // barrier to the host stage does.
  VkBufferMemoryBarrier to_host{};
  to_host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.buffer = buffer_;
  to_host.size = VK_WHOLE_SIZE;
  vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                           0, nullptr, 1, &to_host, 0, nullptr);
}

std::optional<std::uint32_t> ShownFrameReadBack::Decode(VkFormat format) const {
  if (mapped_.empty()) return std::nullopt;
  // Without the invalidate the host could read stale cache lines. Starting at zero and taking the
  // whole size meets the alignment rule for such ranges. If it fails, no code is given rather than
  // one from old bytes.
  if (!coherent_) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = memory_;
    range.size = VK_WHOLE_SIZE;
    if (context_.vkd().vkInvalidateMappedMemoryRanges(context_.device(), 1, &range) != VK_SUCCESS)
      return std::nullopt;
  }
  return DecodeShownFrame(mapped_, extent_.width, rows_, format);
}

}  // namespace vek::hostsim::vulkan
