// The body of the presentation thread.
//
// Each iteration waits for the driver's next event and counts a signalled one, paces the present
// to a fixed time after the guest vblank the frame follows (when that is on), hands a pending
// guest request to the driver, and, when the driver has a frame, calls the present hook and
// presents it; after a present it gathers pacing statistics (every 5 seconds one log line) and
// holds the next iteration back to the frame limit. Without a frame it idles for 5 ms.
#pragma once

#include <stop_token>

#include "graphics/graphics_core.h"

namespace vek::gpu {

// [presentation thread] Runs iterations until it sees a stop request, then returns; a stop
// requested before the first iteration returns without calling the driver. The core's driver must
// be set, and stay set while this runs. The loop's own state lives here, afresh with every call.
void PresentLoop(GraphicsCore& core, std::stop_token stop);

}  // namespace vek::gpu
