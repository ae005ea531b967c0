// The graphics module's one log category, "gpu".
//
// Every message of the graphics code (its one-time warnings, the 5-second pacing statistics) goes
// through this category; the module registers it with the host's logger at attach, and until then
// IsEnabled gives false and nothing is written.
#pragma once

#include "host/log.h"

namespace vek::gpu {

// [any thread] Constant-initialised, never destroyed by the language; its address is its identity.
extern const log::LogCategory kLogCategory;

}  // namespace vek::gpu
