// At unload on Itanium-ABI systems: a function registered with this library's own DSO handle runs
// when the library is closed (glibc's __cxa_finalize at dlclose), or at exit.
//
// std::atexit does the same inside a shared object on glibc, but only while it is the C
// library's: ThreadSanitizer's runtime interposes an atexit of its own, which loses the DSO handle
// and defers the call to process exit, when the library's code is long unmapped. Naming the handle
// ourselves keeps the call at unload either way.
#include <cxxabi.h>

#include "module/at_unload.h"

// This library's handle, defined by the toolchain's start files in every shared object.
extern "C" __attribute__((visibility("hidden"))) void* __dso_handle;

namespace vek::gpu::detail {
namespace {

void CallRegistered(void* function) { reinterpret_cast<void (*)()>(function)(); }

}  // namespace

bool RunAtUnload(void (*function)()) {
  return abi::__cxa_atexit(&CallRegistered, reinterpret_cast<void*>(function), &__dso_handle) == 0;
}

}  // namespace vek::gpu::detail
