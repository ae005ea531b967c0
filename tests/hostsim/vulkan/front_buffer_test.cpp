#include "hostsim/vulkan/front_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "hostsim/frame_code.h"

namespace vek::hostsim::vulkan {
namespace {

TEST(FrontBufferTest, GuestPixelsBecomeTheImagesBlueGreenRedAlphaBytes) {
  // Two pixels as the title stores them (0xAARRGGBB, big-endian), then two bytes of a row's
  // padding that are no whole pixel.
  std::array<std::byte, 10> bytes{};
  frame_code::StorePixel(bytes.data(), 0xFF102030);
  frame_code::StorePixel(bytes.data() + 4, 0x80A0B0C0);
  bytes[8] = std::byte{0x11};
  bytes[9] = std::byte{0x22};
  GuestPixelsToHost(bytes);
  const std::array<std::uint8_t, 10> expected = {0x30, 0x20, 0x10, 0xFF, 0xC0,
                                                 0xB0, 0xA0, 0x80, 0x11, 0x22};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::to_integer<std::uint8_t>(bytes[i]), expected[i]);
  }
}

}  // namespace
}  // namespace vek::hostsim::vulkan
