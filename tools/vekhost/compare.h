// `vekhost compare A.json B.json`: two frame summaries (of runs or of captures) side by side.
#pragma once

#include <string>

#include "tools/vekhost/console.h"

namespace vek::vekhost {

// [control thread] Prints every number of both summaries, the difference (B - A) and the change,
// and with a `report_path` writes the comparison's HTML report there. Returns the process's exit
// code: kExitUsage for a summary that is missing, not JSON or not a summary (the message says
// which and why), kExitFailure when the report cannot be written.
int Compare(const std::string& a_path, const std::string& b_path, const std::string& report_path,
            Console& out);

}  // namespace vek::vekhost
