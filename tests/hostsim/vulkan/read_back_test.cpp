#include "hostsim/vulkan/read_back.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "hostsim/frame_code.h"

namespace vek::hostsim::vulkan {
namespace {

// The frame code of 0x5A3C1F as a swapchain image of either byte order holds it, read back.
TEST(ReadBackTest, DecodesTheFrameCodeInTheSwapchainsByteOrder) {
  constexpr std::uint32_t kWidth = 200, kRows = 8, kNumber = 0x5A3C1F;
  std::vector<std::byte> guest(std::size_t{kWidth} * 4 * kRows);
  // A frame whose code strip covers all 8 rows, drawn as the console stores it (A, R, G, B).
  frame_code::Draw(kNumber, guest, kWidth, kRows * 8, kWidth * 4);
  const struct {
    VkFormat format;
    int order[4];  // where A, R, G, B go
  } cases[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, {3, 2, 1, 0}},
      {VK_FORMAT_B8G8R8A8_SRGB, {3, 2, 1, 0}},
      {VK_FORMAT_R8G8B8A8_UNORM, {3, 0, 1, 2}},
      {VK_FORMAT_R8G8B8A8_SRGB, {3, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    std::vector<std::byte> image(guest.size());
    for (std::size_t i = 0; i < guest.size(); i += 4) {
      for (int k = 0; k < 4; ++k) image[i + c.order[k]] = guest[i + k];
    }
    EXPECT_EQ(DecodeShownFrame(image, kWidth, kRows, c.format), kNumber);
  }
  // Too few bytes for the rows asked for, or rows without a code: nothing.
  EXPECT_EQ(DecodeShownFrame(std::span(guest).first(guest.size() - 1), kWidth, kRows,
                             VK_FORMAT_B8G8R8A8_UNORM),
            std::nullopt);
  const std::vector<std::byte> blank(guest.size(), std::byte{0x40});
  EXPECT_EQ(DecodeShownFrame(blank, kWidth, kRows, VK_FORMAT_B8G8R8A8_UNORM), std::nullopt);
}

}  // namespace
}  // namespace vek::hostsim::vulkan
