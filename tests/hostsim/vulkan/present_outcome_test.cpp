/*
 * Checks how the Vulkan results of acquiring and presenting an image decide what to do next.
 * Classify maps a step and its result to that decision; PresentState::Note returns one too, while
 * keeping counts and the first reason presenting ended. Recreated is called after an answer that
 * asks for a new swapchain.
 */
#include "hostsim/vulkan/present_outcome.h"

#include <gtest/gtest.h>

namespace vek::hostsim::vulkan {
namespace {

using N = PresentNext;
using S = PresentStep;

TEST(PresentOutcomeTest, EachResultOfEachStepLeadsWhereItShould) {
  const struct {
    PresentStep step;
    VkResult result;
    // Suboptimal is a success code in Vulkan and the image can still be shown, so recreating waits
    // until after it. Out of date means the swapchain no longer fits the surface, so it has to be
    // replaced at once.
    PresentNext next;
  } cases[] = {
      {S::kAcquire, VK_SUCCESS, N::kGoOn},
      {S::kQueuePresent, VK_SUCCESS, N::kGoOn},
      {S::kAcquire, VK_SUBOPTIMAL_KHR, N::kRecreateAfter},
      {S::kQueuePresent, VK_SUBOPTIMAL_KHR, N::kRecreateAfter},
      {S::kAcquire, VK_ERROR_OUT_OF_DATE_KHR, N::kRecreateNow},
      {S::kQueuePresent, VK_ERROR_OUT_OF_DATE_KHR, N::kRecreateNow},
      {S::kAcquire, VK_TIMEOUT, N::kSkip},
      {S::kAcquire, VK_NOT_READY, N::kSkip},
      {S::kQueuePresent, VK_TIMEOUT, N::kEnd},  // no result of a present
      {S::kAcquire, VK_ERROR_SURFACE_LOST_KHR, N::kEnd},
      {S::kQueuePresent, VK_ERROR_SURFACE_LOST_KHR, N::kEnd},
      {S::kAcquire, VK_ERROR_DEVICE_LOST, N::kEnd},
      {S::kQueuePresent, VK_ERROR_DEVICE_LOST, N::kEnd},
      {S::kQueuePresent, VK_ERROR_OUT_OF_HOST_MEMORY, N::kEnd},
      {S::kAcquire, VK_ERROR_UNKNOWN, N::kEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ResultName(c.result) + (c.step == S::kAcquire ? " at acquire" : " at present"));
    EXPECT_EQ(Classify(c.step, c.result), c.next);
  }
}

TEST(PresentOutcomeTest, CountsWhatHappenedAndKeepsTheFirstReasonToEnd) {
  // One state takes the whole sequence, because the counts and the end reason carry over from call
  // to call.
  PresentState state;
  EXPECT_EQ(state.Note(S::kAcquire, VK_SUBOPTIMAL_KHR), N::kRecreateAfter);
  state.Recreated();
  EXPECT_EQ(state.Note(S::kQueuePresent, VK_ERROR_OUT_OF_DATE_KHR), N::kRecreateNow);
  state.Recreated();
  EXPECT_EQ(state.Note(S::kAcquire, VK_TIMEOUT), N::kSkip);
  EXPECT_EQ(state.Note(S::kAcquire, VK_SUCCESS), N::kGoOn);
  EXPECT_FALSE(state.Ended());
  EXPECT_TRUE(state.end_message().empty());
  // The calls above gave one suboptimal result, one out of date and one timeout, which counts as
  // no image. The success adds to none of these, and the two recreations match the two calls of
  // Recreated.
  EXPECT_EQ(state.counts().suboptimal, 1u);
  EXPECT_EQ(state.counts().out_of_date, 1u);
  EXPECT_EQ(state.counts().no_image, 1u);
  EXPECT_EQ(state.counts().recreations, 2u);

  EXPECT_EQ(state.Note(S::kAcquire, VK_ERROR_SURFACE_LOST_KHR), N::kEnd);
  EXPECT_TRUE(state.Ended());
  EXPECT_EQ(state.end(), PresentEnd::kSurfaceLost);
  EXPECT_EQ(state.end_message(),
            "the window's surface was lost (VK_ERROR_SURFACE_LOST_KHR at acquire); presenting "
            "ended");
  // A later failure (the device going with the window) does not replace the reason.
  EXPECT_EQ(state.Note(S::kQueuePresent, VK_ERROR_DEVICE_LOST), N::kEnd);
  EXPECT_EQ(state.end(), PresentEnd::kSurfaceLost);
}

TEST(PresentOutcomeTest, NamesHowPresentingEnded) {
  const struct {
    VkResult result;
    PresentEnd end;
    // The message gives the reason, then the result and the step in parentheses. A result without
    // a known name appears as its number, as -1234 does.
    const char* message;
  } cases[] = {
      {VK_ERROR_DEVICE_LOST, PresentEnd::kDeviceLost,
       "the Vulkan device was lost (VK_ERROR_DEVICE_LOST at present); presenting ended"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, PresentEnd::kFailed,
       "presenting failed (VK_ERROR_OUT_OF_DEVICE_MEMORY at present); presenting ended"},
      {static_cast<VkResult>(-1234), PresentEnd::kFailed,
       "presenting failed (VkResult -1234 at present); presenting ended"},
  };
  for (const auto& c : cases) {
    // A fresh state for each row: the first end is kept, so a shared one would report the lost
    // device for the later rows too.
    PresentState state;
    EXPECT_EQ(state.Note(S::kQueuePresent, c.result), N::kEnd);
    EXPECT_EQ(state.end(), c.end);
    EXPECT_EQ(state.end_message(), c.message);
  }
}

}  // namespace
}  // namespace vek::hostsim::vulkan
