/*
 * Joins the title's frames with the presents that showed them, then reduces the rows to samples
 * for the statistics. MatchFrames indexes the presents by frame number first, then walks the
 * frames in order, carrying the previous hand-over and the previous display along for the
 * intervals. RunSeries takes those rows and leaves out the cut-short ones.
 */
#include "tools/vekhost/run/frames.h"

#include <unordered_map>
#include <unordered_set>

namespace vek::vekhost {
namespace {

constexpr double kNsPerMs = 1'000'000.0;

double Ms(std::int64_t ns) { return static_cast<double>(ns) / kNsPerMs; }

}  // namespace

// The rows point into run.frames and run.presents, so the run must outlive them and neither vector
// may be resized meanwhile.
std::vector<RunFrame> MatchFrames(const RunRecord& run) {
  std::vector<RunFrame> rows;
  if (!run.has_driver) {
    return rows;
  }
  std::unordered_map<std::uint64_t, const PresentRecord*> shown;
  // A frame whose present never reached the window is dropped, as a replaced one is.
  std::unordered_set<std::uint64_t> replaced(run.replaced_frames.begin(),
                                             run.replaced_frames.end());
  for (const PresentRecord& p : run.presents) {
    // Frame 0 stands for a present without a title frame. If a frame was shown more than once,
    // emplace keeps its first present.
    if (p.frame != 0) {
      if (p.shown) {
        shown.emplace(p.frame, &p);
      } else {
        replaced.insert(p.frame);
      }
    }
  }
  const FrameRecord* previous = nullptr;
  const PresentRecord* previous_display = nullptr;
  for (const FrameRecord& f : run.frames) {
    RunFrame row;
    row.frame = &f;
    if (previous != nullptr) {
      row.between_presents_ms = Ms(f.handover_ns - previous->handover_ns);
    }
    previous = &f;
    // Shown is tested before replaced, so a frame found in both counts as displayed.
    if (const auto at = shown.find(f.index); at != shown.end()) {
      const PresentRecord& p = *at->second;
      row.display = &p;
      row.until_displayed_ms = Ms(p.DisplayNs() - f.handover_ns);
      if (p.target_ns != 0) {
        // Lateness runs from the target to the present's start, while the display intervals use
        // DisplayNs().
        row.late_ms = Ms(p.start_ns - p.target_ns);
      }
      if (previous_display != nullptr) {
        row.between_display_ms = Ms(p.DisplayNs() - previous_display->DisplayNs());
        // A frame that follows the same vblank as the one before, or an earlier one, skips
        // nothing.
        if (p.vblank_index > previous_display->vblank_index + 1) {
          // Vblank 13 after vblank 10 gives 2. The guard also keeps the unsigned subtraction from
          // wrapping.
          row.vblanks_without_frame = p.vblank_index - previous_display->vblank_index - 1;
        }
      }
      previous_display = &p;
      row.cut_short = run.stop_ns != 0 && p.start_ns >= run.stop_ns;
    } else if (replaced.contains(f.index)) {
      row.dropped = true;
    } else {
      row.cut_short = true;  // still waiting for its present at the stop
    }
    rows.push_back(row);
  }
  return rows;
}

FrameSeries RunSeries(const RunRecord& run, const std::vector<RunFrame>& frames) {
  FrameSeries series;
  series.application = run.application;
  series.process_id = run.process_id;
  series.swap_chain = kRunSwapChain;
  series.run = true;
  for (const RunFrame& row : frames) {
    // The intervals were worked out over all frames already, so skipping a row here does not
    // stretch the next one's.
    if (row.cut_short) {
      continue;
    }
    FrameSample sample;
    sample.time_s = static_cast<double>(row.frame->handover_ns - run.start_ns) / 1e9;
    sample.frame_time_ms = row.between_presents_ms;
    sample.dropped = row.dropped;
    sample.display_interval_ms = row.between_display_ms;
    sample.lateness_ms = row.late_ms;
    sample.vblanks_without_frame = row.vblanks_without_frame;
    series.Add(sample);
  }
  return series;
}

}  // namespace vek::vekhost
