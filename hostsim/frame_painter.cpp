/*
 * Paints successive frames into one kept buffer. Paint uses bar_x_, left by the previous call, to
 * erase the old bar before it draws the new one and the code. FillColumns starts below the code's
 * strip, so bar and code do not overwrite each other.
 */
#include "hostsim/frame_painter.h"

#include <algorithm>

#include "hostsim/frame_code.h"

namespace vek::hostsim {
namespace {

constexpr std::uint64_t kSweepFrames = 120;  // frames the bar takes to cross the field

}  // namespace

FramePainter::FramePainter(std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
    : width_(width),
      height_(height),
      pitch_(std::max(pitch, width * 4)),
      bar_width_(std::max<std::uint32_t>(width / 20, 1)),
      pixels_(std::size_t{pitch_} * height) {
  FillColumns(0, width_, kFieldColour);
}

std::uint32_t FramePainter::BarX(std::uint64_t index) const {
  // With no room to move the bar stays at 0, and the unsigned difference below cannot wrap.
  if (width_ <= bar_width_) return 0;
  // At width 1280 the bar is 64 wide: frame 119 puts it at 1216, flush right, and frame 120 at 0
  // again.
  return static_cast<std::uint32_t>((index % kSweepFrames) * (width_ - bar_width_) /
                                    (kSweepFrames - 1));
}

void FramePainter::FillColumns(std::uint32_t x, std::uint32_t count, std::uint32_t argb) {
  const std::uint32_t end = std::min(width_, x + count);
  for (std::uint32_t y = frame_code::StripHeight(height_); y < height_; ++y) {
    std::byte* row = pixels_.data() + std::size_t{y} * pitch_;
    for (std::uint32_t c = x; c < end; ++c) frame_code::StorePixel(row + std::size_t{c} * 4, argb);
  }
}

std::span<const std::byte> FramePainter::Paint(std::uint64_t index) {
  // Erasing comes first because the old and new positions can overlap.
  FillColumns(bar_x_, bar_width_, kFieldColour);
  bar_x_ = BarX(index);
  FillColumns(bar_x_, bar_width_, kBarColour);
  frame_code::Draw(static_cast<std::uint32_t>(index), pixels_, width_, height_, pitch_);
  return pixels_;
}

}  // namespace vek::hostsim
