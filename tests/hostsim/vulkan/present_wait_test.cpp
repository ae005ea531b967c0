#include "hostsim/vulkan/present_wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace vek::hostsim::vulkan {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(PresentWaitBookTest, WaitsInOrderAndKeepsDisplayTimesInOrder) {
  PresentWaitBook book;
  EXPECT_FALSE(book.NextId());
  book.Presented(0, 1, 100 * kMs);
  book.Presented(1, 2, 117 * kMs);
  book.Presented(2, 3, 134 * kMs);
  ASSERT_EQ(book.NextId(), 1u);
  book.Waited(WaitResult::kShown, 110 * kMs);
  ASSERT_EQ(book.NextId(), 2u);
  book.Waited(WaitResult::kTimedOut, 120 * kMs);  // tried again
  ASSERT_EQ(book.NextId(), 2u);
  // A wait that returned out of order (clocks read on two threads) cannot put a present before
  // the one ahead of it, nor before its own call returned.
  book.Waited(WaitResult::kShown, 105 * kMs);
  book.Waited(WaitResult::kShown, 130 * kMs);
  EXPECT_FALSE(book.NextId());
  const std::vector<DisplayTime> expected = {{0, 110 * kMs}, {1, 117 * kMs}, {2, 134 * kMs}};
  EXPECT_EQ(book.TakeFound(), expected);
  EXPECT_TRUE(book.TakeFound().empty());
  EXPECT_EQ(book.missed(), 0u);
}

TEST(PresentWaitBookTest, GivesUpOnOldPresentsAndFailedOrReplacedSwapchains) {
  PresentWaitBook book;
  book.Presented(0, 1, 0);
  book.Presented(1, 2, 10 * kMs);
  book.Waited(WaitResult::kTimedOut, PresentWaitBook::kGiveUpNs - 1);
  ASSERT_EQ(book.NextId(), 1u);  // not old enough yet
  book.Waited(WaitResult::kTimedOut, PresentWaitBook::kGiveUpNs);
  ASSERT_EQ(book.NextId(), 2u);
  EXPECT_EQ(book.missed(), 1u);

  book.Presented(2, 3, 20 * kMs);
  book.Waited(WaitResult::kFailed, 30 * kMs);  // every one still waited for goes
  EXPECT_FALSE(book.NextId());
  EXPECT_EQ(book.missed(), 3u);

  book.Presented(3, 4, 40 * kMs);
  book.Presented(4, 5, 50 * kMs);
  book.DropPending();
  EXPECT_FALSE(book.NextId());
  EXPECT_EQ(book.missed(), 5u);
  book.Waited(WaitResult::kShown, 60 * kMs);  // nothing waited for: no display time
  EXPECT_TRUE(book.TakeFound().empty());

  book.Presented(5, 6, 70 * kMs);
  book.Waited(WaitResult::kShown, 71 * kMs);
  const std::vector<DisplayTime> expected = {{5, 71 * kMs}};
  EXPECT_EQ(book.TakeFound(), expected);
}

}  // namespace
}  // namespace vek::hostsim::vulkan
