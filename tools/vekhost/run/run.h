// One run of the runner: load the module, attach it to a simulated host, apply the settings,
// start it with the simulated drivers and title, watch the presents, then stop, detach, summarise
// and unload.
#pragma once

#include "tools/vekhost/options.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// [control thread; blocks for the run] Returns the process's exit code. Output goes to `out`,
// errors to stderr. SIGINT and SIGTERM end the run early and cleanly.
int Run(const Options& options, Console& out);

}  // namespace vek::vekhost
