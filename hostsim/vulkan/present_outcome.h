// What the driver does with the results of acquiring a swapchain image and of presenting it. Pure
// over VkResult, so every path is tested without a device:
//
//   success                    go on
//   VK_SUBOPTIMAL_KHR          the image still goes out (or went out); recreate the swapchain after
//   VK_ERROR_OUT_OF_DATE_KHR   nothing goes out; recreate the swapchain now
//   VK_TIMEOUT, VK_NOT_READY   (acquire) no image in time: this present shows nothing, the next
//                              one tries again
//   VK_ERROR_SURFACE_LOST_KHR  the window is gone: presenting ends
//   VK_ERROR_DEVICE_LOST       the device is gone: presenting ends
//   any other error            presenting ends, naming it
//
// Once presenting has ended no call reaches the swapchain again; the driver still answers the
// module (its presents are counted, its vblank clock runs) until the module stops it.
#pragma once

#include <cstdint>
#include <string>

#include "hostsim/vulkan/vulkan_api.h"

namespace vek::hostsim::vulkan {

enum class PresentStep : std::uint8_t { kAcquire, kQueuePresent };

enum class PresentNext : std::uint8_t {
  kGoOn,
  kRecreateAfter,  // the image goes out; the swapchain is recreated after the present
  kRecreateNow,    // nothing goes out; the swapchain is recreated at once
  kSkip,           // nothing goes out this time
  kEnd,            // presenting ends
};

enum class PresentEnd : std::uint8_t {
  kNone,
  kSurfaceLost,  // the window went away: the run ends as a closed window ends it
  kDeviceLost,
  kFailed,  // another error, or a swapchain that could not be made again
};

PresentNext Classify(PresentStep step, VkResult result);

struct PresentCounts {
  std::uint64_t recreations = 0;  // swapchains made again
  std::uint64_t suboptimal = 0;   // VK_SUBOPTIMAL_KHR results
  std::uint64_t out_of_date = 0;  // VK_ERROR_OUT_OF_DATE_KHR results
  std::uint64_t no_image = 0;     // acquires that gave no image in time
};

// The results of one swapchain's presents so far. [presentation thread; not locked]
class PresentState {
 public:
  // Classifies `result` of `step`, counts it, and on kEnd notes why.
  PresentNext Note(PresentStep step, VkResult result);
  // A swapchain was made again; counted.
  void Recreated() { ++counts_.recreations; }
  // Presenting ends for a reason of the driver's own (a failed recreation).
  void End(PresentEnd end, std::string message);

  bool Ended() const { return end_ != PresentEnd::kNone; }
  PresentEnd end() const { return end_; }
  // Why presenting ended ("the window's surface was lost (VK_ERROR_SURFACE_LOST_KHR at acquire);
  // presenting ended"); empty while it goes on.
  const std::string& end_message() const { return end_message_; }
  const PresentCounts& counts() const { return counts_; }

 private:
  PresentCounts counts_;
  PresentEnd end_ = PresentEnd::kNone;
  std::string end_message_;
};

}  // namespace vek::hostsim::vulkan
