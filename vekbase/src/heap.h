// The platform's C heap, as the block allocator uses it: the one place that knows how the
// platform makes over-aligned blocks.
#pragma once

#include <cstddef>

namespace vek::memory::heap {

// [any thread] `size` bytes (at least one) aligned to `alignment`, a power of two, or null. The
// block can be given to Free and, on platforms whose aligned blocks allow it, to free().
void* Allocate(std::size_t size, std::size_t alignment);

// [any thread] Releases a block of Allocate or of malloc; null is ignored.
void Free(void* block);

}  // namespace vek::memory::heap
