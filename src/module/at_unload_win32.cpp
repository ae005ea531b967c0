// At unload on Windows: std::atexit inside a DLL registers with the DLL's own C runtime list,
// which runs when the DLL is unloaded (FreeLibrary or process exit).
#include <cstdlib>

#include "module/at_unload.h"

namespace vek::gpu::detail {

bool RunAtUnload(void (*function)()) { return std::atexit(function) == 0; }

}  // namespace vek::gpu::detail
