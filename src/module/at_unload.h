// Running a function when the module's library is unloaded: at dlclose, at DLL unload, or at
// process exit for a library that was never unloaded.
#pragma once

namespace vek::gpu::detail {

// [control thread] Registers `function` to run once at the library's unload. False when the C
// runtime refuses the registration (no memory for its list).
bool RunAtUnload(void (*function)());

}  // namespace vek::gpu::detail
