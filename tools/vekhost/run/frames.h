// A run seen the way a frame capture sees an application: one row per title frame. The title's
// hand-over of a finished frame is the application's present; the module's present of that frame
// (the driver's Present that showed it) is its display (with a real host driver, the moment the
// frame was shown: the device's display time, or else the return of the swapchain's present
// call); a frame the driver replaced before the module presented it, or whose present never
// reached the window, is dropped. The runner's --csv, its summary and its JSON all come from here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vekhost/run/records.h"
#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {

struct RunFrame {
  const FrameRecord* frame = nullptr;  // the title's
  // The interval since the previous frame's hand-over; none for the first frame.
  std::optional<double> between_presents_ms;
  bool dropped = false;                      // the driver replaced it before a present showed it
  const PresentRecord* display = nullptr;    // the present that showed it; null when none did
  std::optional<double> until_displayed_ms;  // from the hand-over to the display
  // The interval since the previous displayed frame's display; none for the first display.
  std::optional<double> between_display_ms;
  std::optional<double> late_ms;  // display after its pacing target; none without a target
  std::uint64_t vblanks_without_frame = 0;  // guest vblanks skipped since the previous display
  // The stop cut the frame's present short (it began after the stop was asked for, so its wait
  // may have ended early), or the frame still waited for its present when the run stopped. Such a
  // frame is kept in the capture, marked, and left out of the statistics.
  bool cut_short = false;
};

// [control thread] One row per title frame, in order. A run without a driver has none: nothing
// showed its frames.
std::vector<RunFrame> MatchFrames(const RunRecord& run);

// The frames of the run as the statistics see them, cut-short frames left out.
FrameSeries RunSeries(const RunRecord& run, const std::vector<RunFrame>& frames);

}  // namespace vek::vekhost
