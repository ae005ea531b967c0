// The simulated driver's record of each Present: when it came, how long it took, the guest vblank
// and pacing target it answered, and the frame it showed. A host measures the module's pacing from
// these (see SimulatedGpu::Presents).
#pragma once

#include <cstdint>

#include "hostsim/record_log.h"

namespace vek::hostsim {

struct PresentRecord {
  std::int64_t present_time = 0;  // when Present began
  std::int64_t duration_ns = 0;   // time spent inside Present
  // The guest vblank the present follows: what the last signalled WaitForVblank reported; 0 when
  // none was signalled before this present.
  std::int64_t vblank_time = 0;
  std::int64_t target_time = 0;      // vblank_time + the pacing offset; 0 without a vblank_time
  std::uint64_t vblank_index = 0;    // vblank_time's index on the vblank clock
  std::uint64_t frame = 0;           // the frame presented, counted from 1; 0 when none was ready
  std::int64_t frame_done_time = 0;  // when that frame finished
};

// [any thread] The present records of one simulated GPU, in the order of the presents.
using PresentRecords = detail::RecordLog<PresentRecord>;

// A frame that a newer one replaced before any present showed it: a dropped frame.
struct ReplacedFrameRecord {
  std::uint64_t frame = 0;           // counted from 1, as PresentRecord::frame
  std::int64_t frame_done_time = 0;  // when it finished
  std::int64_t replaced_time = 0;    // when the newer frame finished
};

// [any thread] The replaced frames of one simulated GPU, in the order of their replacement.
using ReplacedFrameRecords = detail::RecordLog<ReplacedFrameRecord>;

}  // namespace vek::hostsim
