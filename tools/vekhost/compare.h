// `vekhost compare A.json B.json [C.json ...]`: frame summaries (of runs or of captures) side by
// side, the first the baseline.
#pragma once

#include <string>
#include <vector>

#include "tools/vekhost/console.h"

namespace vek::vekhost {

// [control thread] Prints every number of each summary, each other run's difference from the
// first and the change, and with a `report_path` writes the comparison's HTML report there.
// Returns the process's exit code: kExitUsage for a summary that is missing, not JSON (a number
// beyond a double included) or not a summary (the message says which and why), kExitFailure when
// the report cannot be written.
int Compare(const std::vector<std::string>& summary_paths, const std::string& report_path,
            Console& out);

}  // namespace vek::vekhost
