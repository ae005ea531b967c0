/*
 * Checks the byte-addressed memory that guest and host share: big-endian words, raw blocks, and
 * block reads that swap each word for the host. Accesses that do not fit must fail whole, changing
 * no byte and giving an error that names the address. Word writes, failed writes and block writes
 * are counted apart, and the last word written is kept for other tests to compare. Two tests run
 * threads against one memory to show that words are not lost and blocks are not seen half written.
 */
#include "hostsim/guest_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

TEST(GuestMemoryTest, StoresWordsBigEndian) {
  GuestMemory memory(16);
  ASSERT_TRUE(memory.Write32(4, 0x11223344));
  EXPECT_EQ(memory.Read32(4).value(), 0x11223344u);
  // Reading across the word shows its byte order: most significant byte at the lowest address.
  EXPECT_EQ(memory.Read32(2).value(), 0x00001122u);
  // Bytes 5 to 8 are 22 33 44 and a zero not yet written.
  EXPECT_EQ(memory.Read32(5).value(), 0x22334400u);
  // Unaligned words are whole words too.
  ASSERT_TRUE(memory.Write32(9, 0xA1B2C3D4));
  // Address 9 is no multiple of 4, and the word lands there without being rounded down to 8.
  EXPECT_EQ(memory.Read32(9).value(), 0xA1B2C3D4u);
  EXPECT_EQ(memory.Read32(8).value(), 0x00A1B2C3u);
  EXPECT_EQ(memory.WriteCount(), 2u);
  EXPECT_EQ(memory.LastWrite(), (GuestMemory::WriteRecord{9, 0xA1B2C3D4}));
}

// A word needs four bytes from its address, so 12 is the last that fits in 16. At 0xFFFFFFFD a
// 32-bit sum of address and 4 would wrap to 1 and look in range, and a memory smaller than 4 bytes
// has no valid address at all.
TEST(GuestMemoryTest, RefusesWordsThatDoNotFit) {
  const struct {
    std::size_t size;
    std::uint32_t address;
    bool fits;
    const char* message;
  } cases[] = {
      {16, 12, true, ""},
      {16, 13, false, "guest address 0x0000000D is outside guest memory"},
      {16, 16, false, "guest address 0x00000010 is outside guest memory"},
      {16, 0xFFFFFFFF, false, "guest address 0xFFFFFFFF is outside guest memory"},
      {16, 0xFFFFFFFD, false, "guest address 0xFFFFFFFD is outside guest memory"},
      {4, 0, true, ""},
      {3, 0, false, "guest address 0x00000000 is outside guest memory"},
      {0, 0, false, "guest address 0x00000000 is outside guest memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " address " << c.address);
    GuestMemory memory(c.size);
    const Result<> written = memory.Write32(c.address, 0xDEADBEEF);
    const Result<std::uint32_t> read = memory.Read32(c.address);
    ASSERT_EQ(written.has_value(), c.fits);
    ASSERT_EQ(read.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(*read, 0xDEADBEEFu);
      continue;
    }
    EXPECT_EQ(written.error().kind, kErrorKindOutOfRange);
    EXPECT_EQ(written.error().message, c.message);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(memory.WriteCount(), 0u);
    // The read was refused as well, but only the write is counted.
    EXPECT_EQ(memory.FailedWriteCount(), 1u);
    EXPECT_FALSE(memory.LastWrite().has_value());
  }
}

// The word at 6 would cover 6 to 9 in a memory of 8 bytes. The two bytes that do fit must not be
// written.
TEST(GuestMemoryTest, RefusedWordLeavesItsNeighboursAlone) {
  GuestMemory memory(8);
  ASSERT_TRUE(memory.Write32(4, 0x01020304));
  ASSERT_FALSE(memory.Write32(6, 0xFFFFFFFF));
  EXPECT_EQ(memory.Read32(4).value(), 0x01020304u);
}

// Each thread has its own run of 1000 words, so any lost or mixed value is a fault of the memory
// and not of two writers sharing an address.
TEST(GuestMemoryTest, ConcurrentWritersKeepEveryWord) {
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kWords = 1000;
  GuestMemory memory(kThreads * kWords * 4);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kWords; ++i) {
        const std::uint32_t word = t * kWords + i;
        // The top bit makes each value nonzero, so that word 0 can be told from memory never
        // written.
        ASSERT_TRUE(memory.Write32(word * 4, 0x80000000u | word));
      }
    });
  }
  // The counts and words are read only after all writers have finished.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(memory.WriteCount(), kThreads * kWords);
  for (std::uint32_t word = 0; word < kThreads * kWords; ++word) {
    ASSERT_EQ(memory.Read32(word * 4).value(), 0x80000000u | word) << word;
  }
}

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

TEST(GuestMemoryTest, BlocksMoveBytesAsTheyAre) {
  GuestMemory memory(16);
  ASSERT_TRUE(memory.WriteBlock(3, Bytes({0x11, 0x22, 0x33, 0x44, 0x55})));
  // A block is bytes in address order, read back by words as the guest sees them.
  EXPECT_EQ(memory.Read32(3).value(), 0x11223344u);
  ASSERT_TRUE(memory.Write32(8, 0xA1B2C3D4));
  std::vector<std::byte> read(7);
  // The read starts one byte before the block and ends on the first byte of the word at 8, which
  // shows both edges.
  ASSERT_TRUE(memory.ReadBlock(2, read));
  EXPECT_EQ(read, Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xA1}));
  // Block writes are not the word writes the write-back check counts.
  EXPECT_EQ(memory.WriteCount(), 1u);
  EXPECT_EQ(memory.BlockWriteCount(), 1u);
  // The last write on record is the word at 8, since blocks do not touch that record either.
  EXPECT_EQ(memory.LastWrite(), (GuestMemory::WriteRecord{8, 0xA1B2C3D4}));
}

TEST(GuestMemoryTest, SwappedBlockReadsTurnGuestPixelsIntoBlueGreenRedAlphaBytes) {
  // Two pixels as the title stores them (0xAARRGGBB, big-endian) at an address that is no multiple
  // of 4, then two bytes of a row's padding that are no whole pixel.
  GuestMemory memory(16);
  ASSERT_TRUE(memory.Write32(1, 0xFF102030));
  ASSERT_TRUE(memory.Write32(5, 0x80A0B0C0));
  ASSERT_TRUE(memory.WriteBlock(9, Bytes({0x11, 0x22})));
  std::vector<std::byte> read(10);
  // Words are counted from the start of the block, here address 1, not from multiples of 4 in
  // guest memory. Ten bytes make two whole words to reverse, and the last two bytes are copied in
  // their order.
  ASSERT_TRUE(memory.ReadBlockWordsSwapped(1, read));
  EXPECT_EQ(read, Bytes({0x30, 0x20, 0x10, 0xFF, 0xC0, 0xB0, 0xA0, 0x80, 0x11, 0x22}));
}

// An empty block fits anywhere up to and including the end, so address 16 of 16 is accepted with
// length 0 and 17 is not. The check must also hold at 0xFFFFFFFF, where adding the length in 32
// bits would wrap.
TEST(GuestMemoryTest, RefusesBlocksThatDoNotFit) {
  const struct {
    std::size_t size;
    std::uint32_t address;
    std::size_t length;
    bool fits;
  } cases[] = {
      {16, 0, 16, true},          {16, 12, 4, true},   {16, 16, 0, true},
      {16, 13, 4, false},         {16, 17, 0, false},  {16, 0, 17, false},
      {16, 0xFFFFFFFF, 2, false}, {0, 0, 0, true},     {0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " address " << c.address
                                    << " length " << c.length);
    GuestMemory memory(c.size);
    // A known word at the start shows later whether a refused block wrote its first part. Smaller
    // memories have no room for it.
    if (c.size >= 4) {
      ASSERT_TRUE(memory.Write32(0, 0x01020304));
    }
    const std::vector<std::byte> ones(c.length, std::byte{0xFF});
    const Result<> written = memory.WriteBlock(c.address, ones);
    // The filler differs from the block's 0xFF and from zeroed memory, so any byte copied by a
    // refused read would show.
    std::vector<std::byte> read(c.length, std::byte{0x77});
    const Result<> got = memory.ReadBlock(c.address, read);
    std::vector<std::byte> swapped(c.length, std::byte{0x77});
    const Result<> got_swapped = memory.ReadBlockWordsSwapped(c.address, swapped);
    ASSERT_EQ(written.has_value(), c.fits);
    ASSERT_EQ(got.has_value(), c.fits);
    ASSERT_EQ(got_swapped.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(read, ones);
      continue;
    }
    EXPECT_EQ(written.error().kind, kErrorKindOutOfRange);
    EXPECT_EQ(written.error().message,
              Format("guest block 0x{:08X} of {} bytes is outside guest memory", c.address,
                     c.length));
    // Both kinds of read report the same error as the write, with the same text.
    EXPECT_EQ(got.error(), written.error());
    EXPECT_EQ(got_swapped.error(), written.error());
    // Nothing was copied either way.
    EXPECT_EQ(memory.BlockWriteCount(), 0u);
    EXPECT_EQ(read, std::vector<std::byte>(c.length, std::byte{0x77}));
    EXPECT_EQ(swapped, read);
    if (c.size >= 4) {
      EXPECT_EQ(memory.Read32(0).value(), 0x01020304u);
    }
  }
}

// A reader of whole blocks never sees a block half written: each write fills the block with one
// byte value, so every read must hold a single value.
TEST(GuestMemoryTest, BlockReadsAreNeverTornByBlockWrites) {
  // A large block makes each copy long enough for the two threads to overlap.
  constexpr std::size_t kBlock = 64 * 1024;
  GuestMemory memory(kBlock);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<std::byte> block(kBlock);
    // Values up to 200 fit in a byte, so no two writes in the run look alike.
    for (int i = 1; i <= 200; ++i) {
      std::fill(block.begin(), block.end(), static_cast<std::byte>(i));
      ASSERT_TRUE(memory.WriteBlock(0, block));
    }
    done = true;
  });
  std::vector<std::byte> read(kBlock);
  int reads = 0;
  // At least one read is made even if the writer finishes first. A read before the first write
  // sees only zeros, which is a single value too.
  while (!done.load() || reads == 0) {
    ASSERT_TRUE(memory.ReadBlock(0, read));
    ++reads;
    const auto torn = std::find_if(read.begin(), read.end(),
                                   [&](std::byte b) { return b != read.front(); });
    ASSERT_EQ(torn, read.end()) << "read " << reads << " is torn at byte "
                                << (torn - read.begin());
  }
  writer.join();
}

}  // namespace
}  // namespace vek::hostsim
