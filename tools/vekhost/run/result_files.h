// The files a run writes when asked: the trace, the present CSV, the read-back CSV, the JSON
// summary and the HTML report, each through the result-file writer (shared/result_file.h), so
// that a failed write leaves any older file whole.
#pragma once

#include "tools/vekhost/options.h"
#include "tools/vekhost/run/host_driver.h"
#include "tools/vekhost/run/records.h"
#include "tools/vekhost/run/summary.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// [control thread, before the module is loaded] Whether every result file asked for can be
// written; prints the first that cannot, with the system's reason.
bool CheckResultFilesWritable(const Options& o);

// [control thread, after the run] Writes each file asked for and says where it went; false, with
// each failure printed, when any could not be written (the others are written all the same).
// `real`: the real host driver the module took, whose read-backs go to the read-back CSV (empty
// but for its header without one).
bool WriteResultFiles(const Options& o, const RunRecord& run, const Summary& summary,
                      const RunHostDriver* real, Console& out);

}  // namespace vek::vekhost
