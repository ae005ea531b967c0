/*
 * Turns a frame number into a row of black and white blocks and reads it back from a picture.
 * Cells defines the layout for both directions: Draw paints the blocks it returns, and DecodeRow
 * reads only the number bits, then builds the full row for that number and compares. Decode tries
 * the picture's rows until one passes. No state is kept between calls, so drawing and decoding
 * need no order.
 */
#include "hostsim/frame_code.h"

#include <algorithm>
#include <array>

namespace vek::hostsim::frame_code {
namespace {

// A sampled block is white when every channel is at least this, black when none is above
// kBlackAtMost; anything between is no block (a blend at an edge, or not the code at all).
constexpr std::uint32_t kWhiteAtLeast = 0xA0;
constexpr std::uint32_t kBlackAtMost = 0x60;

// The blocks of `number`'s code, true for white.
std::array<bool, kCells> Cells(std::uint32_t number) {
  // Blocks 1 and 34 are left false and form the black markers inside the white ends. The number
  // takes blocks 2 to 25 and the check bits 26 to 33.
  std::array<bool, kCells> cells{};
  cells[0] = true;
  cells[kCells - 1] = true;
  const std::uint32_t n = number & kNumberMask;
  for (int i = 0; i < kNumberBits; ++i) cells[2 + i] = ((n >> (kNumberBits - 1 - i)) & 1) != 0;
  const std::uint8_t check = Check(n);
  for (int i = 0; i < kCheckBits; ++i) {
    cells[2 + kNumberBits + i] = ((check >> (kCheckBits - 1 - i)) & 1) != 0;
  }
  return cells;
}

enum class Shade { kWhite, kBlack, kNeither };

// The darkest channel decides white and the brightest decides black, so a strong colour is
// neither: 0xFF8000 has a 0x00 and a 0xFF channel.
Shade ShadeOf(std::uint32_t rgb) {
  const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  if (std::min({r, g, b}) >= kWhiteAtLeast) return Shade::kWhite;
  if (std::max({r, g, b}) <= kBlackAtMost) return Shade::kBlack;
  return Shade::kNeither;
}

std::optional<std::uint32_t> DecodeRow(std::uint32_t width, std::uint32_t y,
                                       const PixelAt& pixel) {
  // first == width means no white pixel was found; it is tested before last - first is used.
  std::uint32_t first = width, last = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    if (ShadeOf(pixel(x, y)) == Shade::kWhite) {
      first = std::min(first, x);
      last = x;
    }
  }
  // At least two pixels a block, so that a block's centre is not an edge.
  if (first == width || last - first + 1 < 2 * kCells) return std::nullopt;
  const double span = last - first + 1;
  std::array<bool, kCells> cells{};
  for (int i = 0; i < kCells; ++i) {
    // The half step aims at a block's middle: with first 0 and a span of 72, block 0 samples x = 1
    // and block 35 samples x = 71.
    const auto x = static_cast<std::uint32_t>(first + (i + 0.5) * span / kCells);
    const Shade shade = ShadeOf(pixel(x, y));
    if (shade == Shade::kNeither) return std::nullopt;
    cells[i] = shade == Shade::kWhite;
  }
  std::uint32_t number = 0;
  for (int i = 0; i < kNumberBits; ++i) number = number << 1 | (cells[2 + i] ? 1 : 0);
  // One comparison checks the end markers and the check bits together, since Cells derives both
  // from the number just read.
  if (Cells(number) != cells) return std::nullopt;
  return number;
}

}  // namespace

std::uint32_t StripHeight(std::uint32_t height) { return std::max<std::uint32_t>(height / 8, 1); }

std::uint8_t Check(std::uint32_t number) {
  // Bytes go in from the highest to the lowest. For number 1 the first two leave 0, then the 1
  // shifts up to 0x80 and its last step gives 0x07.
  std::uint8_t crc = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    crc ^= static_cast<std::uint8_t>((number & kNumberMask) >> shift);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

void Draw(std::uint32_t number, std::span<std::byte> frame, std::uint32_t width,
          std::uint32_t height, std::uint32_t pitch) {
  // At least 1, so rows - 1 below cannot wrap. The last row needs only its pixels, not a full
  // pitch.
  const std::uint32_t rows = StripHeight(height);
  if (width < static_cast<std::uint32_t>(kCells) || height == 0 || pitch / 4 < width ||
      frame.size() < std::size_t{pitch} * (rows - 1) + std::size_t{width} * 4) {
    return;
  }
  const std::array<bool, kCells> cells = Cells(number);
  std::byte* const row0 = frame.data();
  for (std::uint32_t x = 0; x < width; ++x) {
    // Multiplying before dividing spreads the remainder: at width 100 a block is 2 or 3 pixels
    // wide, and the last pixel still falls in block 35.
    const std::size_t cell = std::size_t{x} * kCells / width;
    StorePixel(row0 + std::size_t{x} * 4, cells[cell] ? kWhite : kBlack);
  }
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t y = 1; y < rows; ++y) {
    std::copy_n(row0, row_bytes, row0 + std::size_t{y} * pitch);
  }
}

std::optional<std::uint32_t> Decode(std::uint32_t width, std::uint32_t height,
                                    const PixelAt& pixel) {
  // Rows without a valid code, such as a letterbox's black ones, are passed over; the first that
  // decodes ends the search.
  for (std::uint32_t y = 0; y < height; ++y) {
    if (auto number = DecodeRow(width, y, pixel)) return number;
  }
  return std::nullopt;
}

}  // namespace vek::hostsim::frame_code
