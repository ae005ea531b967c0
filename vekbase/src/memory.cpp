// The block allocator behind the module's operator new and delete, and its accounting.
//
// Every block NewBlock gives is recorded with its requested size in a side table, so that the
// unsized forms of delete account exactly. The table's own storage comes straight from the C heap:
// operator new may be routed here in the process (the allocation tests do this), and the table
// must never allocate through itself.
#include "host/memory.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "heap.h"
#include "vekbase/block_stats.h"

namespace vek::memory {
namespace {

using BlockTable = std::unordered_map<void*, std::size_t, std::hash<void*>, std::equal_to<void*>,
                                      heap::CHeapAllocator<std::pair<void* const, std::size_t>>>;

// The accounting. Built on first use and never destroyed: blocks are released by static
// destructors of other libraries long after this one's would have run.
struct Accounting {
  std::mutex mutex;
  BlockTable blocks;  // live blocks and their requested sizes, guarded by mutex
  BlockStats stats;   // guarded by mutex
};

Accounting& TheAccounting() {
  alignas(Accounting) static unsigned char storage[sizeof(Accounting)];
  static Accounting* const accounting = new (storage) Accounting();
  return *accounting;
}

// Calls left until the armed failure: 0 when disarmed. [any thread, lock-free]
constinit std::atomic<std::uint64_t> calls_until_failure{0};

// [any thread, lock-free] Takes one call off an armed countdown; true for the call that fails.
bool TakeInjectedFailure() {
  std::uint64_t left = calls_until_failure.load(std::memory_order_relaxed);
  while (left != 0) {
    if (calls_until_failure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

// [any thread] A heap block, calling the installed new-handler between attempts as operator new
// does; null when the heap has none and no handler is installed.
void* AllocateFromHeap(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = heap::Allocate(size, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();  // frees memory, throws std::bad_alloc or ends the process
  }
}

void* Fail(bool throw_on_failure) {
  if (throw_on_failure) throw std::bad_alloc();
  return nullptr;
}

}  // namespace

BlockStats GetBlockStats() {
  Accounting& accounting = TheAccounting();
  const std::lock_guard lock(accounting.mutex);
  return accounting.stats;
}

void FailNthAllocation(std::uint64_t n) { calls_until_failure.store(n, std::memory_order_relaxed); }

namespace detail {

void* NewBlock(std::size_t size, std::size_t alignment, AllocType /*type*/, bool throw_on_failure) {
  Accounting& accounting = TheAccounting();
  {
    const std::lock_guard lock(accounting.mutex);
    ++accounting.stats.total_calls;
  }
  if (TakeInjectedFailure()) return Fail(throw_on_failure);
  // Only powers of two are alignments; anything else is refused like a block the heap lacks.
  if (alignment != 0 && !std::has_single_bit(alignment)) return Fail(throw_on_failure);

  void* block = nullptr;
  if (throw_on_failure) {
    block = AllocateFromHeap(size, alignment);
  } else {
    try {
      block = AllocateFromHeap(size, alignment);
    } catch (const std::bad_alloc&) {
      block = nullptr;  // a new-handler gave up; the no-throw forms report it as null
    }
  }
  if (block == nullptr) return Fail(throw_on_failure);

  try {
    const std::lock_guard lock(accounting.mutex);
    const auto [it, inserted] = accounting.blocks.try_emplace(block, size);
    if (!inserted) {
      // The address was freed behind our back (by free() or another library's delete) and the
      // heap gave it out again: the old record is stale.
      accounting.stats.live_bytes -= it->second;
      it->second = size;
    } else {
      ++accounting.stats.live_blocks;
    }
    accounting.stats.live_bytes += size;
  } catch (const std::bad_alloc&) {
    heap::Free(block);  // no room to record the block: the call fails as a whole
    return Fail(throw_on_failure);
  }
  return block;
}

void DeleteBlock(void* block, std::size_t /*size*/, AllocType /*type*/) {
  if (block == nullptr) return;
  Accounting& accounting = TheAccounting();
  {
    // The record goes before the block does: once freed, the address may come back to another
    // thread's NewBlock at once. The recorded size counts, also in the sized forms.
    const std::lock_guard lock(accounting.mutex);
    const auto it = accounting.blocks.find(block);
    if (it != accounting.blocks.end()) {
      --accounting.stats.live_blocks;
      accounting.stats.live_bytes -= it->second;
      accounting.blocks.erase(it);
    }
  }
  heap::Free(block);
}

}  // namespace detail
}  // namespace vek::memory
