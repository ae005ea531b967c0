// The platform's C heap, as the block allocator uses it: the one place that knows how the
// platform makes over-aligned blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vek::memory::heap {

// [any thread] `size` bytes (at least one) aligned to `alignment`, a power of two, or null. The
// block can be given to Free and, on platforms whose aligned blocks allow it, to free().
void* Allocate(std::size_t size, std::size_t alignment);

// [any thread] Releases a block of Allocate or of malloc; null is ignored.
void Free(void* block);

// A standard allocator straight on malloc and free, for the allocator's own records: operator new
// may be routed to the block allocator, which must never allocate through itself.
template <class T>
struct CHeapAllocator {
  using value_type = T;
  CHeapAllocator() = default;
  template <class U>
  CHeapAllocator(const CHeapAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = std::malloc(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }

  template <class U>
  friend bool operator==(const CHeapAllocator&, const CHeapAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace vek::memory::heap
