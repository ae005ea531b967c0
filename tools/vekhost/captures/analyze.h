// `vekhost analyze CAPTURE.csv`: the frame-time numbers of a capture, per application, process and
// swap chain, on the console and, with --json, as the summary document.
#pragma once

#include "tools/vekhost/options.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// [control thread] Returns the process's exit code: kExitUsage for a capture that cannot be read
// (the message names the line and the column), kExitOutOfMemory for one too big for the memory
// there is, kExitFailure when a result file cannot be written.
int Analyze(const Options& options, Console& out);

}  // namespace vek::vekhost
