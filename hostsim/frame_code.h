// The frame code: a frame's number drawn as a row of blocks across the top of the title's front
// buffer, for a test to read back from a screenshot of the window that frame was shown in.
//
// Pixels are the console's: a 32-bit word 0xAARRGGBB (A = 0xFF) stored big-endian (bytes A, R,
// G, B), rows `pitch` bytes apart. The code fills the top StripHeight rows of the frame, edge to
// edge, with kCells blocks of equal width:
//
//   white, black | 24 bits of the number, most significant first | 8 check bits | black, white
//
// a bit being a white block for 1 and a black one for 0, the check bits the CRC-8 (polynomial
// 0x07) of the number's three bytes. The decoder needs no sizes: on each row of the screenshot it
// takes the first and the last white pixel as the code's edges, samples each block's centre, and
// accepts the first row whose markers and check bits agree. So it reads the code through a
// scaling with linear filtering, and inside a letterbox, as long as a block is a few pixels wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vek::hostsim::frame_code {

inline constexpr int kNumberBits = 24;  // numbers are drawn modulo 2^24
inline constexpr std::uint32_t kNumberMask = (std::uint32_t{1} << kNumberBits) - 1;
inline constexpr int kCheckBits = 8;
inline constexpr int kCells = 2 + kNumberBits + kCheckBits + 2;

inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kBlack = 0xFF000000;

// Rows the code fills at the top of a frame `height` rows tall: an eighth of it, at least one.
std::uint32_t StripHeight(std::uint32_t height);

// Stores `argb` as the console does, most significant byte first.
inline void StorePixel(std::byte* at, std::uint32_t argb) {
  at[0] = static_cast<std::byte>(argb >> 24);
  at[1] = static_cast<std::byte>(argb >> 16);
  at[2] = static_cast<std::byte>(argb >> 8);
  at[3] = static_cast<std::byte>(argb);
}

// The check bits of `number` (taken modulo 2^24).
std::uint8_t Check(std::uint32_t number);

// Draws the code of `number` into the top rows of a frame of `width` x `height` pixels in
// `frame` (pitch >= 4 x width). A frame narrower than kCells pixels, or a `frame` too short for
// the strip, gets no code.
void Draw(std::uint32_t number, std::span<std::byte> frame, std::uint32_t width,
          std::uint32_t height, std::uint32_t pitch);

// A screenshot's pixel at (x, y) as 0xRRGGBB (any bits above are ignored).
using PixelAt = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;

// The number (modulo 2^24) a screenshot of `width` x `height` pixels shows, or nullopt where no
// row holds a whole code.
std::optional<std::uint32_t> Decode(std::uint32_t width, std::uint32_t height,
                                    const PixelAt& pixel);

}  // namespace vek::hostsim::frame_code
