// What the runner checks of the title's traffic after a run: the registers it polled answered as
// their source answers them (null graphics' fixed answers, a Xenos driver's register file, or the
// module's 0 without one), and every read-pointer value written back to guest memory where null
// graphics or a Xenos driver should write it.
#pragma once

#include <string_view>

#include "host/driver.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"
#include "hostsim/simulated_title.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// [control thread, after the title and the module stopped] Prints what the title saw; false, with
// the error printed, when it differs from what its source answers. `gpu`: the driver the module
// took, null for null graphics; `runtime` its name; `display` the title's display mode.
bool CheckGuestTraffic(const hostsim::SimulatedTitleReport& report, hostsim::SimulatedGpu* gpu,
                       std::string_view runtime, const DisplayMode& display,
                       const hostsim::GuestMemory& memory, Console& out);

}  // namespace vek::vekhost
