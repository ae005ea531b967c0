// One CSV row per present, with PresentMon's column names where a column means the same, so the
// tools made for PresentMon captures read it, then the runner's own pacing columns.
#pragma once

#include <string>

#include "tools/vekhost/records.h"

namespace vek::vekhost {

// The header line, without its '\n'.
inline constexpr const char* kCsvHeader =
    "Application,ProcessID,Runtime,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,"
    "MsLateVsTarget,VblankIndex,Paced";

// [control thread] The CSV document: the header, then one row per present in order. A value that
// does not exist (the interval before the first present, the lateness of a present without a
// target) is written NA, as PresentMon does.
std::string MakePresentCsv(const RunRecord& run);

}  // namespace vek::vekhost
