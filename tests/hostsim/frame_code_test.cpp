#include "hostsim/frame_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/frame_painter.h"

namespace vek::hostsim {
namespace {

// A frame as the title leaves it in guest memory.
struct Frame {
  std::uint32_t width, height, pitch;
  std::vector<std::byte> bytes;

  // 0xRRGGBB of (x, y), from the big-endian 0xAARRGGBB word.
  std::uint32_t Rgb(std::uint32_t x, std::uint32_t y) const {
    const std::byte* p = bytes.data() + std::size_t{y} * pitch + std::size_t{x} * 4;
    return std::to_integer<std::uint32_t>(p[1]) << 16 | std::to_integer<std::uint32_t>(p[2]) << 8 |
           std::to_integer<std::uint32_t>(p[3]);
  }
};

Frame Painted(std::uint32_t width, std::uint32_t height, std::uint64_t index) {
  const std::uint32_t pitch = width * 4 + 64;  // padding, as a title's pitch may have
  FramePainter painter(width, height, pitch);
  const auto picture = painter.Paint(index);
  return Frame{width, height, pitch, {picture.begin(), picture.end()}};
}

// The frame shown in a window of `window_w` x `window_h`, scaled with linear filtering into a
// `shown_w` x `shown_h` area at (`left`, `top`), black around it, as a driver's blit leaves it.
struct Shown {
  const Frame& frame;
  std::uint32_t shown_w, shown_h, left, top;

  std::uint32_t operator()(std::uint32_t x, std::uint32_t y) const {
    if (x < left || y < top || x >= left + shown_w || y >= top + shown_h) return 0;
    const double fx = std::clamp((x - left + 0.5) * frame.width / shown_w - 0.5, 0.0,
                                 frame.width - 1.0);
    const double fy = std::clamp((y - top + 0.5) * frame.height / shown_h - 0.5, 0.0,
                                 frame.height - 1.0);
    const auto x0 = static_cast<std::uint32_t>(fx), y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t x1 = std::min(x0 + 1, frame.width - 1);
    const std::uint32_t y1 = std::min(y0 + 1, frame.height - 1);
    const double ax = fx - x0, ay = fy - y0;
    std::uint32_t rgb = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const auto c = [&](std::uint32_t px, std::uint32_t py) {
        return static_cast<double>((frame.Rgb(px, py) >> shift) & 0xFF);
      };
      const double v = (c(x0, y0) * (1 - ax) + c(x1, y0) * ax) * (1 - ay) +
                       (c(x0, y1) * (1 - ax) + c(x1, y1) * ax) * ay;
      rgb |= static_cast<std::uint32_t>(std::lround(v)) << shift;
    }
    return rgb;
  }
};

TEST(FrameCodeTest, ReadsTheNumberBackThroughScalingAndLetterboxes) {
  const struct {
    const char* name;
    std::uint32_t frame_w, frame_h;
    std::uint32_t window_w, window_h, shown_w, shown_h, left, top;
  } cases[] = {
      {"as drawn", 640, 360, 640, 360, 640, 360, 0, 0},
      {"twice as large", 640, 360, 1280, 720, 1280, 720, 0, 0},
      {"a third, odd factor", 640, 360, 213, 120, 213, 120, 0, 0},
      {"stretched", 640, 360, 900, 200, 900, 200, 0, 0},
      {"pillarboxed", 640, 360, 1000, 360, 640, 360, 180, 0},
      {"letterboxed", 1280, 720, 400, 400, 400, 225, 0, 87},
      {"small window", 1280, 720, 160, 90, 160, 90, 0, 0},
  };
  for (const std::uint64_t number : {1ull, 2ull, 0x00ABCDEFull, 0x00FFFFFFull, 0x01000005ull}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", number " << number);
      const Frame frame = Painted(c.frame_w, c.frame_h, number);
      const auto decoded = frame_code::Decode(c.window_w, c.window_h,
                                              Shown{frame, c.shown_w, c.shown_h, c.left, c.top});
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, number & frame_code::kNumberMask);
    }
  }
}

// A screenshot without a whole, consistent code gives no number rather than a wrong one.
TEST(FrameCodeTest, RefusesScreenshotsWithoutAWholeCode) {
  const Frame frame = Painted(640, 360, 0x123456);
  const std::uint32_t cell_w = 640 / frame_code::kCells + 1;
  const auto at_cell = [&](std::uint32_t x) { return x * frame_code::kCells / 640; };
  const struct {
    const char* name;
    frame_code::PixelAt pixel;
  } cases[] = {
      {"the field alone, below the code",
       [&](std::uint32_t x, std::uint32_t y) { return frame.Rgb(x, y + 45); }},
      {"one number block flipped",
       [&](std::uint32_t x, std::uint32_t y) {
         const std::uint32_t rgb = frame.Rgb(x, y);
         return at_cell(x) == 10 ? rgb ^ 0xFFFFFF : rgb;
       }},
      {"one check block flipped",
       [&](std::uint32_t x, std::uint32_t y) {
         const std::uint32_t rgb = frame.Rgb(x, y);
         return at_cell(x) == 30 ? rgb ^ 0xFFFFFF : rgb;
       }},
      {"the start marker cut off",
       [&](std::uint32_t x, std::uint32_t y) { return x < cell_w ? 0u : frame.Rgb(x, y); }},
      {"grey blocks", [&](std::uint32_t x, std::uint32_t y) {
         return frame.Rgb(x, y) == 0xFFFFFF ? 0x808080u : frame.Rgb(x, y);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_code::Decode(640, 315, c.pixel), std::nullopt);
  }
  EXPECT_EQ(frame_code::Decode(0, 0, [](std::uint32_t, std::uint32_t) { return 0u; }),
            std::nullopt);
}

TEST(FrameCodeTest, CodeFillsTheTopEighthAndLeavesPaddingAlone) {
  const Frame frame = Painted(640, 360, 7);
  EXPECT_EQ(frame_code::StripHeight(360), 45u);
  // Start marker: white then black, on every strip row and on none below.
  EXPECT_EQ(frame.Rgb(0, 0), 0xFFFFFFu);
  EXPECT_EQ(frame.Rgb(0, 44), 0xFFFFFFu);
  EXPECT_EQ(frame.Rgb(639 / frame_code::kCells + 1, 44), 0x000000u);
  EXPECT_EQ(frame.Rgb(0, 45), kFieldColour & 0xFFFFFF);
  EXPECT_EQ(frame.bytes[0], std::byte{0xFF});  // alpha first: big-endian 0xAARRGGBB
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t b = 640 * 4; b < frame.pitch; ++b) {
      ASSERT_EQ(frame.bytes[std::size_t{y} * frame.pitch + b], std::byte{0}) << y;
    }
  }
}

// The layout others read by eye or with their own tools: blocks in order, the number most
// significant bit first, then its CRC-8 (polynomial 0x07, no initial or final xor: 0x07 for the
// bytes 00 00 01, 0x0C for 80 00 01).
TEST(FrameCodeTest, BlocksAreInTheDocumentedOrder) {
  EXPECT_EQ(frame_code::Check(0x000001), 0x07);
  EXPECT_EQ(frame_code::Check(0x800001), 0x0C);
  const Frame frame = Painted(frame_code::kCells * 10, 80, 0x800001);
  std::string blocks;
  for (int i = 0; i < frame_code::kCells; ++i) {
    blocks += frame.Rgb(static_cast<std::uint32_t>(i * 10 + 5), 3) == 0xFFFFFF ? '1' : '0';
  }
  EXPECT_EQ(blocks,
            "10"                          // start marker
            "100000000000000000000001"    // 0x800001
            "00001100"                    // its check bits
            "01");                        // end marker
}

// The bar moves every frame and is drawn once: the last frame's bar is gone from the picture.
TEST(FrameCodeTest, PainterSweepsTheBarAcross) {
  FramePainter painter(640, 360, 640 * 4);
  const std::uint32_t row = 200;
  const auto rgb_at = [&](std::span<const std::byte> picture, std::uint32_t x) {
    const std::byte* p = picture.data() + std::size_t{row} * 640 * 4 + std::size_t{x} * 4;
    return std::to_integer<std::uint32_t>(p[0]) << 24 | std::to_integer<std::uint32_t>(p[1]) << 16 |
           std::to_integer<std::uint32_t>(p[2]) << 8 | std::to_integer<std::uint32_t>(p[3]);
  };
  std::uint32_t previous = 0;
  for (std::uint64_t index = 1; index <= 130; ++index) {
    SCOPED_TRACE(index);
    const auto picture = painter.Paint(index);
    const std::uint32_t x = painter.BarX(index);
    ASSERT_LE(x + painter.BarWidth(), 640u);
    ASSERT_EQ(rgb_at(picture, x), kBarColour);
    ASSERT_EQ(rgb_at(picture, x + painter.BarWidth() - 1), kBarColour);
    if (index > 1 && (previous + painter.BarWidth() <= x || x + painter.BarWidth() <= previous)) {
      ASSERT_EQ(rgb_at(picture, previous), kFieldColour);
    }
    if (index > 1 && index % 120 != 0) {
      ASSERT_GT(x, previous);
    }
    previous = x;
  }
}

}  // namespace
}  // namespace vek::hostsim
