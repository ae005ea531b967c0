// What the simulated title draws into the guest front buffer each frame, when asked to: a dark
// field with an orange bar sweeping across it from left to right (a person sees it move, and sees
// a stall as a jump), and the frame's number in the frame code along the top (frame_code.h).
//
// The picture is kept between frames, so a frame repaints only the bar's old and new columns and
// the code's strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vek::hostsim {

inline constexpr std::uint32_t kFieldColour = 0xFF203040;  // dark slate, reads as no code
inline constexpr std::uint32_t kBarColour = 0xFFFF8000;    // orange, reads as no code either

class FramePainter {
 public:
  // A frame of `width` x `height` pixels, rows `pitch` bytes apart (at least 4 x width; padding
  // stays 0).
  FramePainter(std::uint32_t width, std::uint32_t height, std::uint32_t pitch);

  // The picture of frame `index`: pitch x height bytes in the console's pixel layout.
  std::span<const std::byte> Paint(std::uint64_t index);

  // The bar's first column in frame `index`, and its width: it crosses the frame in 120 frames
  // (two seconds at 60 Hz).
  std::uint32_t BarX(std::uint64_t index) const;
  std::uint32_t BarWidth() const { return bar_width_; }

 private:
  void FillColumns(std::uint32_t x, std::uint32_t count, std::uint32_t argb);

  const std::uint32_t width_, height_, pitch_;
  const std::uint32_t bar_width_;
  std::vector<std::byte> pixels_;
  std::uint32_t bar_x_ = 0;  // where the last Paint drew the bar
};

}  // namespace vek::hostsim
