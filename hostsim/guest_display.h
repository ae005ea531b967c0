// The guest display as a host driver shows it: what the title set up (the mode, guest memory, the
// display's front buffer and its pitch), and the copy of the front buffer that holds a presented
// frame out of guest memory into the driver's own memory, the console's pixels (32-bit words
// 0xAARRGGBB stored big-endian: bytes A, R, G, B) turned into bytes B, G, R, A on the way, the
// order of a B8G8R8A8 image. The destination is only written, so it may be a GPU's write-combined
// mapping.
//
// A driver shows each present the front buffer its frame was handed over in (PresentedFrame); the
// title draws the next frames into other buffers meanwhile.
//
// Threads: Set and Release on guest threads; Copy on the presentation thread. Copy holds the lock
// through its read, so no read is in flight once Release returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"

namespace vek::hostsim {

// A front buffer's size: `width` x `height` pixels, rows `pitch` bytes apart.
struct FrontBufferShape {
  std::uint32_t width = 0, height = 0, pitch = 0;
  friend bool operator==(const FrontBufferShape&, const FrontBufferShape&) = default;
};

class GuestDisplay {
 public:
  // `driver` starts each message ("vulkan: ...").
  explicit GuestDisplay(std::string driver) : driver_(std::move(driver)) {}

  // [guest thread] The title's display, checked: this host's guest memory, a mode with pixels, a
  // pitch that is a multiple of 4 of at least 4 x width, a front buffer inside guest memory
  // (kErrorKindInvalidArgument otherwise, and nothing changes).
  Result<> Set(const DisplayMode& mode, IGuestMemory* memory, std::uint32_t frontbuffer_address,
               std::uint32_t frontbuffer_pitch);
  // [guest thread] No display from now on.
  void Release();

  // Where a frame of `shape` goes: pitch x height bytes; or the error that ends the present.
  using Destination = std::function<Result<std::span<std::byte>>(const FrontBufferShape&)>;

  // [presentation thread] Copies the front buffer that holds `frame` (the one it was handed over
  // in; the display's own for address 0) into `destination`. False when there is nothing to copy:
  // no frame (number 0), or no display (never set up, or released). An error when the
  // destination gives one, or when the frame's buffer is not inside guest memory.
  Result<bool> Copy(const PresentedFrame& frame, const Destination& destination);

 private:
  const std::string driver_;
  std::mutex mutex_;
  GuestMemory* memory_ = nullptr;          // guarded by mutex_; null: no display
  FrontBufferShape shape_;                 // guarded by mutex_
  std::uint32_t frontbuffer_address_ = 0;  // guarded by mutex_
};

}  // namespace vek::hostsim
