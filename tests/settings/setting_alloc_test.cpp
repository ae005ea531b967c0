// Settings when an allocation fails: the exception comes out, the value being written keeps what it
// had, the setting's mutex is free again and nothing leaks. Every allocation of this process goes
// to the block allocator, whose switch makes the chosen one fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "settings/setting.h"
#include "vekbase/block_stats.h"

namespace vek {
namespace {

using memory::FailNthAllocation;
using memory::GetBlockStats;

constexpr std::string_view kHelp = "What the key does";

class SettingAllocationFailureTest : public testing::Test {
 protected:
  void TearDown() override { FailNthAllocation(0); }
};

TEST_F(SettingAllocationFailureTest, StringWritesKeepTheirValue) {
  const std::uint64_t live_before = GetBlockStats().live_blocks;
  {
    SettingOwner owner("test");
    Setting<std::string> setting(owner, "key", "short", kHelp, 0);
    const std::string long_text(200, 'x');

#if !defined(_WIN32)
    // Parse's copy is made inside the base library. Its operator new is this process's only where
    // the dynamic linker lets one binary's operator new serve the others; a Windows DLL keeps its
    // own, which the switch does not reach.
    FailNthAllocation(1);  // Parse's copy of the text
    EXPECT_THROW(setting.Parse(long_text), std::bad_alloc);
    FailNthAllocation(0);
    EXPECT_EQ(setting.Render(), "short");
#endif

    ASSERT_TRUE(setting.Parse(long_text));
    FailNthAllocation(1);  // Commit's copy of the staged value
    EXPECT_THROW(setting.Commit(), std::bad_alloc);
    FailNthAllocation(0);
    EXPECT_EQ(setting.Get(), "short");
    EXPECT_EQ(setting.Render(), long_text);

    setting.Commit();
    EXPECT_EQ(setting.Get(), long_text);
  }
  EXPECT_EQ(GetBlockStats().live_blocks, live_before);
}

TEST_F(SettingAllocationFailureTest, NotifyThatCannotCopyTheObserversCallsNone) {
  const std::uint64_t live_before = GetBlockStats().live_blocks;
  {
    SettingOwner owner("test");
    Setting<int> setting(owner, "key", 1, kHelp);
    int calls = 0;
    setting.AddObserver([&calls](const int&) { ++calls; });

    FailNthAllocation(1);  // the copy of the observer list
    EXPECT_THROW(setting.Notify(), std::bad_alloc);
    FailNthAllocation(0);
    EXPECT_EQ(calls, 0);

    // The mutex was released on the way out.
    ASSERT_TRUE(setting.Parse("2"));
    setting.Commit();
    setting.Notify();
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(GetBlockStats().live_blocks, live_before);
}

}  // namespace
}  // namespace vek
