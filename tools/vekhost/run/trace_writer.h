// The run as a Chrome Trace Event Format file, which Perfetto (ui.perfetto.dev) and
// chrome://tracing open: one track per thread, times in microseconds from the run's start.
#pragma once

#include <string>

#include "tools/vekhost/run/records.h"

namespace vek::vekhost {

// Track ids ("tid") of the trace: the guest vblanks, the title's guest thread, and the
// presentation threads, numbered from this base on by the driver's thread numbers.
inline constexpr int kVblankTrackId = 1;
inline constexpr int kGuestTrackId = 2;
inline constexpr int kPresentationTrackBase = 10;

// [control thread] The trace document. Events: the presentation thread's driver calls as complete
// events ("ph":"X"), the guest vblanks as instant events on a track of their own, the title's
// frames on the guest thread, and a counter of the interval between presents.
std::string MakeTrace(const RunRecord& run);

}  // namespace vek::vekhost
