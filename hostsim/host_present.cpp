/*
 * Turns a present's outcome into fixed text for reports. The views refer to string literals, so
 * they stay valid for the whole run and callers need not copy them.
 */
#include "hostsim/host_present.h"

namespace vek::hostsim {

std::string_view PresentSkipName(PresentSkip skip) {
  switch (skip) {
    case PresentSkip::kNone:
      return "presented";
    case PresentSkip::kNoDisplay:
      return "no display set up";
    case PresentSkip::kNoImage:
      return "no image in time";
    case PresentSkip::kOutOfDate:
      return "swapchain out of date";
    case PresentSkip::kNoSwapchain:
      return "window without area";
    case PresentSkip::kGpuBusy:
      return "previous copy unfinished";
    case PresentSkip::kEnded:
      return "presenting ended";
    case PresentSkip::kFailed:
      return "failed";
    case PresentSkip::kOccluded:
      return "window occluded";
    case PresentSkip::kLatencyWait:
      return "frame-latency wait out of time";
    case PresentSkip::kStillDrawing:
      return "still drawing";
    case PresentSkip::kWindowSystemBusy:
      return "window system busy with an earlier present";
    // Leaves the switch for the final return, which also answers values outside the enumeration.
    // Without a default label, compilers can warn when a new enumerator has no case.
    case PresentSkip::kNotStarted:
      break;
  }
  return "not started";
}

}  // namespace vek::hostsim
