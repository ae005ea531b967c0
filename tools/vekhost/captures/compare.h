// `vekhost compare A.json B.json [C.json ...]`: frame summaries (of runs or of captures) side by
// side, the first the baseline.
#pragma once

#include "tools/vekhost/options.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// [control thread] Prints every number of each summary's groups that match a group of the first
// (by application and swap chain, report/matching.h), each other run's difference from the first
// and the change, lists the groups only one run has, and with a report path writes the
// comparison's HTML report there. Only the groups that --process and --swapchain take are
// compared. Returns the process's exit code: kExitUsage for a summary that is missing, not JSON
// (a number beyond a double included) or not a summary (the message says which and why), and when
// no group matches (the message says so); kExitFailure when the report cannot be written.
int Compare(const Options& options, Console& out);

}  // namespace vek::vekhost
