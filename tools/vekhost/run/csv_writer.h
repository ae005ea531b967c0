// The run as a frame capture in PresentMon 1.x's CSV layout, so that the tools made for such
// captures (and `vekhost analyze`) read it: one row per title frame (see frames.h), PresentMon
// 1.x's columns in its order, then the runner's own.
//
// Real values: Application, ProcessID, Dropped, TimeInSeconds (the title's hand-over, from the
// module's start), msInPresentAPI (the hand-over call), msBetweenPresents, msUntilDisplayed (hand-
// over to the module's present of the frame), msBetweenDisplayChange, SyncInterval (1 with
// gpu.vsync, else 0), and msUntilRenderComplete (0: a title frame is complete when handed over).
// Filled as PresentMon does for what it does not know: SwapChainAddress 0x0000000000000000,
// Runtime and PresentMode Other, PresentFlags and AllowsTearing 0, and for a dropped frame 0 in
// msUntilDisplayed and msBetweenDisplayChange. A value that does not exist (the interval before the
// first frame, before the first display, the lateness of a frame without a pacing target) is NA.
// The runner's columns: MsLateVsTarget, VblankIndex (the guest vblank the display follows), Paced,
// VblanksWithoutFrame (guest vblanks without a new frame before this display), CutShort (1: the
// stop cut this frame's present short, or it still waited for one; left out of the statistics)
// and Driver (the graphics driver's name); then a real host driver's (the Vulkan driver's), NA for
// the simulated ones and for what a present did not measure: MsAcquire (time in acquiring a
// swapchain image), MsQueuePresent (time in vkQueuePresentKHR) and MsGpuCopy (the GPU time of the
// copy and scale, from timestamps). With such a driver msUntilDisplayed and
// msBetweenDisplayChange are measured to the moment the frame was shown (the device's display
// time, or else the return of vkQueuePresentKHR), and a frame whose present sent nothing to the
// window is dropped.
#pragma once

#include <string>

#include "tools/vekhost/run/records.h"

namespace vek::vekhost {

// The header line, without its '\n'.
inline constexpr const char* kCsvHeader =
    "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
    "TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,"
    "msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange,"
    "MsLateVsTarget,VblankIndex,Paced,VblanksWithoutFrame,CutShort,Driver,"
    "MsAcquire,MsQueuePresent,MsGpuCopy";

// [control thread] The CSV document: the header, then one row per title frame in order.
std::string MakePresentCsv(const RunRecord& run);

}  // namespace vek::vekhost
