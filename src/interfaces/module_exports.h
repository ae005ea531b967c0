// The three plain entry points through which a host reaches a loaded module.
//
// VekCreateInterface hands out an interface by exact name and version (null for anything else),
// VekEnumerateInterfaces lists the interfaces the module offers, and VekBuildIdentity names the
// build. Exceptions leave them only from what the module makes for a call: an allocation failure
// (std::bad_alloc) or a failure of the base library, passed on as it was thrown, as
// IModule::QueryInterface passes them on.
#pragma once

#include <cstdint>

#include "interfaces/interface.h"
#include "interfaces/module.h"
#include "interfaces/vekgpu_export.h"

extern "C" {

// [control thread] `name` is NUL-terminated; null gives null.
VEKGPU_API vek::IInterface* VekCreateInterface(const char* name, std::uint32_t version);
// [control thread] Writes up to `capacity` descriptors to `out` (nothing when `out` is null) and
// returns how many the module offers.
VEKGPU_API std::uint32_t VekEnumerateInterfaces(vek::InterfaceDescriptor* out,
                                                std::uint32_t capacity);
// [any thread] The build's version and source revision, e.g. "0.1.0.0-dev.g1a2b3c4".
VEKGPU_API const char* VekBuildIdentity();

}  // extern "C"

namespace vek {

// The entry points as a host finds them by name in a loaded module.
using VekCreateInterfaceFn = IInterface* (*)(const char* name, std::uint32_t version);
using VekEnumerateInterfacesFn = std::uint32_t (*)(InterfaceDescriptor* out,
                                                   std::uint32_t capacity);
using VekBuildIdentityFn = const char* (*)();

}  // namespace vek
