// The runner (tools/vekhost/run/): loads the built module by path, runs it in hostsim's simulated
// host with a simulated title and a simulated or real driver (Vulkan, D3D12), opens the window a
// real driver presents to, and writes what it saw: the status lines and summary, the trace, the
// present CSV, the JSON summary and the report. It may use stats/, report/, shared/, options.h and
// hostsim; it reaches the module only through its exports.
//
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
