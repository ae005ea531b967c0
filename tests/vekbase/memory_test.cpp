// The block allocator called directly. This test process keeps the standard operator new, so the
// accounting sees only the calls made here.
#include "host/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "vekbase/block_stats.h"

namespace vek::memory {
namespace {

using detail::DeleteBlock;
using detail::NewBlock;

// The alignment must not be zero, as the remainder would be undefined; callers replace 0 with the
// default first.
bool IsAligned(const void* block, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

TEST(BlockAllocatorTest, GivesWritableAlignedDistinctBlocksForEveryAlignment) {
  // Zero asks for the default alignment; the rest are powers of two up to 2 MiB.
  const std::size_t alignments[] = {0, 1, 2, 4, 8, 16, 32, 64, 256, 4096, 8192, 1 << 16, 1 << 21};
  const std::size_t sizes[] = {0, 1, 24, 4097};
  for (const std::size_t alignment : alignments) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "alignment " << alignment << ", size " << size);
      // Both blocks are alive at once, so their addresses must differ even for size 0. One goes
      // through the throwing form and the other through the no-throw form.
      void* a = NewBlock(size, alignment, AllocType::kObject, true);
      void* b = NewBlock(size, alignment, AllocType::kArray, false);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, b);
      const std::size_t expected = alignment == 0 ? __STDCPP_DEFAULT_NEW_ALIGNMENT__ : alignment;
      EXPECT_TRUE(IsAligned(a, expected));
      EXPECT_TRUE(IsAligned(b, expected));
      // Writes the full requested size, so a block that is too short can be caught by the heap or
      // a sanitizer.
      std::memset(a, 0xA5, size);
      std::memset(b, 0x5A, size);
      // The first block is released with its size, the second with 0, which means the size is not
      // known.
      DeleteBlock(a, size, AllocType::kObject);
      DeleteBlock(b, 0, AllocType::kArray);
    }
  }
}

TEST(BlockAllocatorTest, RefusesAnAlignmentThatIsNoPowerOfTwo) {
  // 48 is a multiple of 16 but no power of two, so a check for divisibility alone would let it
  // through. The last argument decides whether the refusal throws or returns null.
  EXPECT_THROW(NewBlock(16, 48, AllocType::kObject, true), std::bad_alloc);
  EXPECT_EQ(NewBlock(16, 3, AllocType::kObject, false), nullptr);
}

TEST(BlockAllocatorTest, AccountsExactlyForSizedAndUnsizedReleases) {
  // Tests in this process share the counters, so everything is measured against a snapshot.
  const BlockStats before = GetBlockStats();
  void* small = NewBlock(10, 0, AllocType::kObject, true);
  void* empty = NewBlock(0, 0, AllocType::kObject, true);
  void* aligned = NewBlock(100, 64, AllocType::kArray, true);
  BlockStats now = GetBlockStats();
  EXPECT_EQ(now.live_blocks, before.live_blocks + 3);
  // 10 + 0 + 100: the requested sizes count, without padding for alignment, and the empty block
  // still counts as a block.
  EXPECT_EQ(now.live_bytes, before.live_bytes + 110);
  EXPECT_EQ(now.total_calls, before.total_calls + 3);

  DeleteBlock(aligned, 0, AllocType::kArray);  // unsized: the recorded size counts
  now = GetBlockStats();
  EXPECT_EQ(now.live_blocks, before.live_blocks + 2);
  EXPECT_EQ(now.live_bytes, before.live_bytes + 10);

  DeleteBlock(small, 10, AllocType::kObject);
  DeleteBlock(empty, 0, AllocType::kObject);
  // Releasing null must leave the counters alone.
  DeleteBlock(nullptr, 0, AllocType::kObject);
  now = GetBlockStats();
  EXPECT_EQ(now.live_blocks, before.live_blocks);
  EXPECT_EQ(now.live_bytes, before.live_bytes);
  // Releases do not count as calls, so the total stays at the three allocations.
  EXPECT_EQ(now.total_calls, before.total_calls + 3);
}

TEST(BlockAllocatorTest, BlocksCrossToAndFromTheStandardAllocator) {
  const BlockStats before = GetBlockStats();
  // A block the C heap gave elsewhere is released here but was never counted.
  DeleteBlock(std::malloc(64), 0, AllocType::kObject);
  // Counting this release would push the live numbers below the snapshot.
  EXPECT_EQ(GetBlockStats().live_blocks, before.live_blocks);
  EXPECT_EQ(GetBlockStats().live_bytes, before.live_bytes);

  // A block released by free() on the other side leaves a stale record here; when the heap gives
  // the same address out again, the block must be counted once, with its new size.
  void* first = NewBlock(40, 0, AllocType::kObject, true);
  // Goes around DeleteBlock, so the accounting is not told that the 40 bytes are gone.
  std::free(first);
  void* second = NewBlock(32, 0, AllocType::kObject, true);  // same heap bin: likely reused
  const BlockStats now = GetBlockStats();
  // Released before the skip, so that leaving early does not leak the block.
  DeleteBlock(second, 0, AllocType::kObject);
  if (second != first) GTEST_SKIP() << "the heap did not reuse the address";
  // The new record replaces the stale one: one block of 32 bytes, not two blocks of 72.
  EXPECT_EQ(now.live_blocks, before.live_blocks + 1);
  EXPECT_EQ(now.live_bytes, before.live_bytes + 32);
  EXPECT_EQ(GetBlockStats().live_blocks, before.live_blocks);
  EXPECT_EQ(GetBlockStats().live_bytes, before.live_bytes);
}

TEST(BlockAllocatorTest, ArmedFailureHitsExactlyTheNthCall) {
  for (const bool throwing : {true, false}) {
    SCOPED_TRACE(throwing ? "throwing" : "no-throw");
    const BlockStats before = GetBlockStats();
    // Counting starts at the arming, so call 3 of the loop fails while calls 4 and 5 succeed
    // again.
    FailNthAllocation(3);
    std::vector<void*> blocks;
    for (int call = 1; call <= 5; ++call) {
      SCOPED_TRACE(call);
      if (call != 3) {
        void* block = NewBlock(8, 0, AllocType::kObject, throwing);
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
      } else if (throwing) {
        EXPECT_THROW(NewBlock(8, 0, AllocType::kObject, true), std::bad_alloc);
      } else {
        EXPECT_EQ(NewBlock(8, 0, AllocType::kObject, false), nullptr);
      }
    }
    const BlockStats now = GetBlockStats();
    EXPECT_EQ(now.total_calls, before.total_calls + 5);  // the failed call counts too
    EXPECT_EQ(now.live_blocks, before.live_blocks + 4);
    for (void* block : blocks) DeleteBlock(block, 0, AllocType::kObject);
  }
}

TEST(BlockAllocatorTest, ZeroDisarmsAndArmingAgainRestartsTheCount) {
  // Without the disarming call that follows, the next NewBlock would return null.
  FailNthAllocation(1);
  FailNthAllocation(0);
  void* block = NewBlock(8, 0, AllocType::kObject, false);
  EXPECT_NE(block, nullptr);
  DeleteBlock(block, 0, AllocType::kObject);

  FailNthAllocation(1);
  // Replaces the pending count of 1: the next call succeeds and the one after it fails. That last
  // call also uses up the failure, leaving nothing armed for later tests.
  FailNthAllocation(2);
  block = NewBlock(8, 0, AllocType::kObject, false);
  EXPECT_NE(block, nullptr);
  DeleteBlock(block, 0, AllocType::kObject);
  EXPECT_EQ(NewBlock(8, 0, AllocType::kObject, false), nullptr);
}

TEST(BlockAllocatorTest, ThreadsShareTheAccountingAndOneArmedFailure) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 2000;
  const BlockStats before = GetBlockStats();
  std::atomic<int> failures{0};
  // Armed before any thread starts. The threads make 8000 calls together, so the 4000th is certain
  // to come, on whichever thread happens to make it.
  FailNthAllocation(kThreads * kCallsPerThread / 2);
  {
    // The jthreads join when this scope ends, so the final snapshot sees finished work only.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        std::vector<void*> held;
        for (int i = 0; i < kCallsPerThread; ++i) {
          // Every third call asks for 64, 128, 256 or 512 bytes of alignment, for example 64 << 3
          // = 512 at i = 3; the others take the default.
          const std::size_t alignment = (i % 3 == 0) ? 64u << (i % 4) : 0;
          // Sizes run from 0 to 99 and are shifted by the thread number. The no-throw form is
          // needed because an exception leaving the thread would end the process.
          void* block =
              NewBlock(static_cast<std::size_t>(i % 97 + t), alignment, AllocType::kObject, false);
          if (block == nullptr) {
            failures.fetch_add(1);
          } else {
            held.push_back(block);
          }
          // Keeps at most 16 blocks per thread and releases the oldest, so that releases mix with
          // the other threads' allocations.
          if (held.size() > 16) {
            DeleteBlock(held.front(), 0, AllocType::kObject);
            held.erase(held.begin());
          }
        }
        for (void* block : held) DeleteBlock(block, 0, AllocType::kObject);
      });
    }
  }
  const BlockStats after = GetBlockStats();
  EXPECT_EQ(failures.load(), 1);
  // The failed call is included in the 8000.
  EXPECT_EQ(after.total_calls, before.total_calls + kThreads * kCallsPerThread);
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
}

}  // namespace
}  // namespace vek::memory
