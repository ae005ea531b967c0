#include "module/build_identity.h"

// Rewritten by the build whenever the source revision changes; only this file depends on it.
#include "vekgpu_build_identity.h"

namespace vek::gpu {

const char* BuildIdentity() { return VEKGPU_BUILD_IDENTITY; }

}  // namespace vek::gpu
