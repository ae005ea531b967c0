#include "graphics/log_category.h"

namespace vek::gpu {

// The level word is the host's; the module sets every bit and never reads it.
constinit const log::LogCategory kLogCategory{
    "gpu", "Xenos emulation, shader translation and the host graphics paths", 0xffff};

}  // namespace vek::gpu
