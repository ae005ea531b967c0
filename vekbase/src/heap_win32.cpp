// The C heap on Windows: malloc for the default alignment, _aligned_malloc above it.
//
// msvcrt's over-aligned blocks go back only through _aligned_free, never free(), and Free is told
// no alignment. So this side records the address of every aligned block it makes, and Free looks a
// block up there while any is recorded; everything else is a malloc block and goes to free(). Both
// kinds stay what the standard allocator of any binary in the process expects: libstdc++ on
// Windows releases aligned blocks with _aligned_free and plain ones with free().
//
// A recorded aligned block that another binary releases leaves a stale address behind; when the
// heap gives that address out again through this side, the record is dropped.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_set>

#include "heap.h"

namespace vek::memory::heap {
namespace {

struct AlignedBlocks {
  std::mutex mutex;
  // Its own storage comes straight from the C heap: operator new may be routed to the block
  // allocator, which calls this file.
  std::unordered_set<void*, std::hash<void*>, std::equal_to<void*>, CHeapAllocator<void*>>
      addresses;  // guarded by mutex
  // How many addresses are recorded; written under mutex, read without it so that plain blocks
  // skip the lock while no aligned block lives.
  std::atomic<std::size_t> count{0};
};

// Built on first use and never destroyed: blocks are released by static destructors of other
// libraries after this one's would have run.
AlignedBlocks& TheAlignedBlocks() {
  alignas(AlignedBlocks) static unsigned char storage[sizeof(AlignedBlocks)];
  static AlignedBlocks* const blocks = new (storage) AlignedBlocks();
  return *blocks;
}

// [any thread] Removes `block` from the record; true when it was there.
bool Forget(AlignedBlocks& blocks, void* block) {
  if (blocks.count.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard lock(blocks.mutex);
  if (blocks.addresses.erase(block) == 0) return false;
  blocks.count.store(blocks.addresses.size(), std::memory_order_release);
  return true;
}

}  // namespace

void* Allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;  // every block must be distinct
  AlignedBlocks& blocks = TheAlignedBlocks();
  if (alignment <= alignof(std::max_align_t)) {
    void* const block = std::malloc(size);
    if (block != nullptr) Forget(blocks, block);  // a stale record of this address
    return block;
  }
  void* const block = _aligned_malloc(size, alignment);
  if (block == nullptr) return nullptr;
  try {
    const std::lock_guard lock(blocks.mutex);
    blocks.addresses.insert(block);
    blocks.count.store(blocks.addresses.size(), std::memory_order_release);
  } catch (const std::bad_alloc&) {
    _aligned_free(block);  // no room to record it: as if the heap had none
    return nullptr;
  }
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  if (Forget(TheAlignedBlocks(), block)) {
    _aligned_free(block);
  } else {
    std::free(block);
  }
}

}  // namespace vek::memory::heap
