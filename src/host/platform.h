// Operating-system services of the base library.
#pragma once

#include <chrono>

#include "host/export.h"

namespace vek::platform {

// [any thread; blocks] Sleeps for about `duration`, to an absolute deadline on the steady clock,
// with the finest timer the system offers (the calling thread's timer slack is lowered on Linux).
// Zero or less returns at once.
VEKBASE_API void SleepFor(std::chrono::microseconds duration);

}  // namespace vek::platform
