// What the real host drivers (vulkan/ and d3d12/) share: the records of the host side of each
// present, so that the runner reads both drivers alike and one report compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vek::hostsim {

// Why a present sent nothing to the window.
enum class PresentSkip : std::uint8_t {
  kNone,         // it reached the swapchain's present call
  kNoDisplay,    // the title had set up no display yet
  kNoImage,      // no swapchain image in time (Vulkan's acquire)
  kOutOfDate,    // the swapchain was out of date at acquire, and was made again
  kNoSwapchain,  // the window has no area (minimised)
  kGpuBusy,      // the previous copy had not finished in time
  kEnded,        // presenting had ended
  kFailed,       // a failure of this present (the front buffer unreadable, a failed submit)
  kNotStarted,   // the driver was not started
  kOccluded,     // the window was hidden (DXGI_STATUS_OCCLUDED)
  kLatencyWait,  // the frame-latency wait ran out of time (DXGI)
  kStillDrawing,  // DXGI_ERROR_WAS_STILL_DRAWING
  kWindowSystemBusy,  // an earlier present still waited on the window system (a stalled display)
};
inline constexpr std::size_t kPresentSkipKinds = 13;

// "no display set up", "no image in time", ...
std::string_view PresentSkipName(PresentSkip skip);

// The host side of one Present of the module; the guest side's PresentRecord of the same number
// says when it began and which frame it showed.
struct HostPresentRecord {
  std::uint64_t present = 0;    // the driver's number of the present, from 0
  std::int64_t acquire_ns = 0;  // time in acquiring an image, or in the frame-latency wait (0:
                                // not called)
  std::int64_t queue_present_ns = 0;  // time in the swapchain's present call
  std::int64_t returned_ns = 0;       // the present call returned; 0 when it was not called
  bool queued = false;                // the present reached the swapchain's present call
  PresentSkip skipped = PresentSkip::kNone;
};

// The GPU time of one present's copy (and scale), from the queue's timestamps.
struct GpuCopyRecord {
  std::uint64_t present = 0;
  std::int64_t gpu_ns = 0;
};

// When a present's frame was shown, as the system tells it.
struct DisplayTime {
  std::uint64_t present = 0;  // the driver's number of the present, from 0
  std::int64_t display_ns = 0;
  friend bool operator==(const DisplayTime&, const DisplayTime&) = default;
};

}  // namespace vek::hostsim
