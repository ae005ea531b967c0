// A module file whose entry points answer what no module should: a null build identity, a count
// of 0xFFFFFFFF interfaces, and no interface at all. The runner's test loads it with --module.
#define VEKGPU_BUILDING 1  // exports the entry points, as the module does
#include "interfaces/module_exports.h"

extern "C" {

VEKGPU_API vek::IInterface* VekCreateInterface(const char*, std::uint32_t) { return nullptr; }

VEKGPU_API std::uint32_t VekEnumerateInterfaces(vek::InterfaceDescriptor*, std::uint32_t) {
  return 0xFFFFFFFF;
}

VEKGPU_API const char* VekBuildIdentity() { return nullptr; }

}  // extern "C"
