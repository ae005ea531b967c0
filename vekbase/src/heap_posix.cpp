// The C heap on POSIX systems: malloc for the default alignment, posix_memalign above it. Both
// kinds of block go back through free().
#include <cstddef>
#include <cstdlib>

#include "heap.h"

namespace vek::memory::heap {

void* Allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;  // malloc(0) may give null, and every block must be distinct
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  // Alignments above the default are powers of two at least as large as a pointer, as
  // posix_memalign requires.
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}

void Free(void* block) { std::free(block); }

}  // namespace vek::memory::heap
