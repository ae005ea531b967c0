/*
 * Maps the result of an acquire or a present to what the presentation loop does next, and keeps
 * counts and the reason for ending. Classify decides without touching any state; Note calls it,
 * updates the state and returns the same decision for the caller to act on.
 */
#include "hostsim/vulkan/present_outcome.h"

#include "host/format.h"

namespace vek::hostsim::vulkan {

PresentNext Classify(PresentStep step, VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return PresentNext::kGoOn;
    // Suboptimal is a success code: the image can still be used, so the frame is finished before
    // the swapchain is recreated. Out of date means that the step failed, so recreation cannot
    // wait.
    case VK_SUBOPTIMAL_KHR:
      return PresentNext::kRecreateAfter;
    case VK_ERROR_OUT_OF_DATE_KHR:
      return PresentNext::kRecreateNow;
    case VK_TIMEOUT:
    case VK_NOT_READY:
      // Neither is a result of a present; there it would be an error like any other.
      return step == PresentStep::kAcquire ? PresentNext::kSkip : PresentNext::kEnd;
    default:
      return PresentNext::kEnd;
  }
}

PresentNext PresentState::Note(PresentStep step, VkResult result) {
  const PresentNext next = Classify(step, result);
  switch (next) {
    case PresentNext::kRecreateAfter:
      ++counts_.suboptimal;
      break;
    case PresentNext::kRecreateNow:
      ++counts_.out_of_date;
      break;
    case PresentNext::kSkip:
      ++counts_.no_image;
      break;
    case PresentNext::kEnd: {
      const std::string where = Format("{} at {}", ResultName(result),
                                       step == PresentStep::kAcquire ? "acquire" : "present");
      // Ending changes none of the three counters. Both kinds of loss get their own reason, and
      // every other failure shares kFailed, with the result and the step in the message.
      if (result == VK_ERROR_SURFACE_LOST_KHR) {
        End(PresentEnd::kSurfaceLost, Format("the window's surface was lost ({})", where));
      } else if (result == VK_ERROR_DEVICE_LOST) {
        End(PresentEnd::kDeviceLost, Format("the Vulkan device was lost ({})", where));
      } else {
        End(PresentEnd::kFailed, Format("presenting failed ({})", where));
      }
      break;
    }
    case PresentNext::kGoOn:
      break;
  }
  return next;
}

void PresentState::End(PresentEnd end, std::string message) {
  if (Ended()) return;  // the first reason is the one that counts
  end_ = end;
  end_message_ = std::move(message) + "; presenting ended";
}

}  // namespace vek::hostsim::vulkan
