// Every global allocation form of this test process is routed to the block allocator, as in the
// module: the accounting must see each form exactly and see it released.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/settings.h"
#include "vekbase/block_stats.h"

namespace vek::memory {
namespace {

// Trivially destructible, so new asks for exactly sizeof(Plain), 40 bytes.
struct Plain {
  std::uint64_t words[5];
};

// The destructor is what makes an array of these store its length. The counter is static, so a
// test must reset it before use.
struct WithDestructor {
  ~WithDestructor() { ++destroyed; }
  std::uint32_t value = 0;
  static inline int destroyed = 0;
};

// The alignment exceeds what plain operator new promises, which selects the align_val_t forms. The
// size is rounded up from 300 to 512 bytes.
struct alignas(256) OverAligned {
  unsigned char bytes[300];
};

bool IsAligned(const void* block, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

// The change in live blocks and bytes since the fixture was made.
class AllocationTest : public testing::Test {
 protected:
  std::int64_t LiveBlocks() const {
    return static_cast<std::int64_t>(GetBlockStats().live_blocks - before_.live_blocks);
  }
  std::int64_t LiveBytes() const {
    return static_cast<std::int64_t>(GetBlockStats().live_bytes - before_.live_bytes);
  }
  // Disarms a failure that a test left pending, so that it cannot hit an allocation made after the
  // test.
  void TearDown() override { FailNthAllocation(0); }

  // Taken while the fixture is being constructed, when its own block already exists and so belongs
  // to the baseline.
  const BlockStats before_ = GetBlockStats();
};

TEST_F(AllocationTest, ObjectsAreCountedWithTheirSizeAndReleased) {
  Plain* plain = new Plain{};
  // The counts are read while the object lives and checked after the delete, so nothing the check
  // macros allocate can enter them.
  const std::int64_t blocks = LiveBlocks();
  const std::int64_t bytes = LiveBytes();
  delete plain;  // sized delete
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(sizeof(Plain)));

  // An odd size, so that any rounding in the accounting would show.
  void* raw = ::operator new(77);
  const std::int64_t raw_bytes = LiveBytes();
  ::operator delete(raw);  // unsized delete
  EXPECT_EQ(raw_bytes, 77);

  Plain* nothrow = new (std::nothrow) Plain{};
  ASSERT_NE(nothrow, nullptr);
  EXPECT_EQ(LiveBlocks(), 1);
  delete nothrow;
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LiveBytes(), 0);
}

TEST_F(AllocationTest, ArraysAreCountedWithTheirSizeAndReleased) {
  int* ints = new int[7];
  const std::int64_t int_bytes = LiveBytes();
  delete[] ints;
  EXPECT_EQ(int_bytes, static_cast<std::int64_t>(7 * sizeof(int)));

  // An array of objects with destructors carries its length in front; that is part of the block.
  WithDestructor::destroyed = 0;
  WithDestructor* objects = new WithDestructor[5];
  const std::int64_t object_blocks = LiveBlocks();
  const std::int64_t object_bytes = LiveBytes();
  delete[] objects;
  EXPECT_EQ(object_blocks, 1);
  // Only a lower bound, because the room for the stored length depends on the ABI: 5 objects of 4
  // bytes make 20, plus that header.
  EXPECT_GE(object_bytes, static_cast<std::int64_t>(5 * sizeof(WithDestructor)));
  EXPECT_EQ(WithDestructor::destroyed, 5);

  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LiveBytes(), 0);
}

TEST_F(AllocationTest, OverAlignedObjectsAndArraysAreAlignedCountedAndReleased) {
  auto* one = new OverAligned;
  auto* many = new OverAligned[3];
  auto* quiet = new (std::nothrow) OverAligned;
  const std::int64_t blocks = LiveBlocks();
  const std::int64_t bytes = LiveBytes();
  EXPECT_TRUE(IsAligned(one, alignof(OverAligned)));
  EXPECT_TRUE(IsAligned(many, alignof(OverAligned)));
  EXPECT_TRUE(IsAligned(quiet, alignof(OverAligned)));
  delete one;
  delete[] many;
  delete quiet;
  EXPECT_EQ(blocks, 3);
  // One, three and one objects make five, so 5 * 512 = 2560 bytes, with no stored length since the
  // destructor is trivial.
  EXPECT_EQ(bytes, static_cast<std::int64_t>(5 * sizeof(OverAligned)));
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LiveBytes(), 0);
}

TEST_F(AllocationTest, ArmedFailureReachesEveryForm) {
  // One arming is used up by one failure, so each form below needs its own.
  FailNthAllocation(1);
  EXPECT_THROW((void)new Plain, std::bad_alloc);
  FailNthAllocation(1);
  EXPECT_THROW((void)new OverAligned[2], std::bad_alloc);
  FailNthAllocation(1);
  EXPECT_EQ(new (std::nothrow) Plain, nullptr);
  FailNthAllocation(1);
  EXPECT_EQ(new (std::nothrow) OverAligned, nullptr);

  // A container whose growth fails keeps its elements and leaks nothing.
  {
    // Four elements made at once leave no spare capacity, so the next push_back has to allocate.
    std::vector<std::uint64_t> values(4, 9);
    FailNthAllocation(1);
    EXPECT_THROW(values.push_back(10), std::bad_alloc);
    EXPECT_EQ(values, std::vector<std::uint64_t>(4, 9));
  }
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LiveBytes(), 0);
}

TEST_F(AllocationTest, ObjectsMadeInsideTheBaseLibraryAreReleasedHere) {
  {
    // Both strings here are too long for the small-string buffer, so their text lives in heap
    // blocks that this side must release.
    const std::string made_there = detail::RenderSetting(std::string(200, 'x'));
    std::string parsed_there = "short";
    ASSERT_TRUE(detail::ParseSetting(std::string(300, 'y'), parsed_there));
    auto shared = std::make_shared<std::vector<int>>(50, 1);
    EXPECT_EQ(made_there.size(), 200u);
  }
  // Checked only after the scope has closed, when the strings and the shared vector have been
  // destroyed.
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LiveBytes(), 0);
}

}  // namespace
}  // namespace vek::memory
