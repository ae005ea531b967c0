#include "hostsim/guest_memory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

TEST(GuestMemoryTest, StoresWordsBigEndian) {
  GuestMemory memory(16);
  ASSERT_TRUE(memory.Write32(4, 0x11223344));
  EXPECT_EQ(memory.Read32(4).value(), 0x11223344u);
  // Reading across the word shows its byte order: most significant byte at the lowest address.
  EXPECT_EQ(memory.Read32(2).value(), 0x00001122u);
  EXPECT_EQ(memory.Read32(5).value(), 0x22334400u);
  // Unaligned words are whole words too.
  ASSERT_TRUE(memory.Write32(9, 0xA1B2C3D4));
  EXPECT_EQ(memory.Read32(9).value(), 0xA1B2C3D4u);
  EXPECT_EQ(memory.Read32(8).value(), 0x00A1B2C3u);
  EXPECT_EQ(memory.WriteCount(), 2u);
  EXPECT_EQ(memory.LastWrite(), (GuestMemory::WriteRecord{9, 0xA1B2C3D4}));
}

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
    EXPECT_EQ(memory.FailedWriteCount(), 1u);
    EXPECT_FALSE(memory.LastWrite().has_value());
  }
}

TEST(GuestMemoryTest, RefusedWordLeavesItsNeighboursAlone) {
  GuestMemory memory(8);
  ASSERT_TRUE(memory.Write32(4, 0x01020304));
  ASSERT_FALSE(memory.Write32(6, 0xFFFFFFFF));
  EXPECT_EQ(memory.Read32(4).value(), 0x01020304u);
}

TEST(GuestMemoryTest, ConcurrentWritersKeepEveryWord) {
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kWords = 1000;
  GuestMemory memory(kThreads * kWords * 4);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kWords; ++i) {
        const std::uint32_t word = t * kWords + i;
        ASSERT_TRUE(memory.Write32(word * 4, 0x80000000u | word));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(memory.WriteCount(), kThreads * kWords);
  for (std::uint32_t word = 0; word < kThreads * kWords; ++word) {
    ASSERT_EQ(memory.Read32(word * 4).value(), 0x80000000u | word) << word;
  }
}

}  // namespace
}  // namespace vek::hostsim
