// The module's one process-wide GraphicsModule, behind the three entry points.
//
// The instance is constant-initialised (no constructor code runs for it) and the language never
// destroys it: its teardown is an explicit step, registered by the first call of
// VekCreateInterface or VekEnumerateInterfaces to run when the library is unloaded (at_unload.h:
// at dlclose on glibc, at the DLL's unload on Windows, at exit for a library never unloaded).
#pragma once

#include "module/graphics_module.h"

namespace vek::gpu::detail {

// [control thread] The instance; the same object from load to unload.
GraphicsModule& ModuleInstance();

// [any thread; blocks while another thread registers] Registers the instance's teardown for
// unload, once: concurrent first callers wait for the one that registers. A registration the C
// library refuses throws std::bad_alloc, and the next call tries again.
void EnsureTeardownRegistered();

// [control thread] What unload runs: the instance's teardown. A second run does nothing, so a test
// that links the module into its own process may call it before exit.
void TeardownModuleInstance();

}  // namespace vek::gpu::detail
