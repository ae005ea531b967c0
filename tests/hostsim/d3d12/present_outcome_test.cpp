/*
 * Checks how the result of each D3D12 presenting step becomes a decision, and how a run of such
 * results builds up state. Classify is tried as a plain table from step and result to the next
 * action, while Note on a PresentState is fed sequences whose end, counts and notes are then read
 * back. ChooseSync and ChooseAdapter are tested on their own, from a user's string to a choice or
 * an error. No device or window is needed, because results are passed in as numbers and the
 * removed reason and the window's state come from callbacks.
 */
#include "hostsim/d3d12/present_outcome.h"

#include <gtest/gtest.h>

#include <vector>

#include "hostsim/host_errors.h"

#if defined(_WIN32)
#include <dxgi1_6.h>
#endif

namespace vek::hostsim::d3d12 {
namespace {

using N = PresentNext;
using S = PresentStep;
namespace h = hresult;

#if defined(_WIN32)
// The driver's numbers are the system's.
static_assert(h::kOccluded == DXGI_STATUS_OCCLUDED);
static_assert(h::kInvalidCall == DXGI_ERROR_INVALID_CALL);
static_assert(h::kDeviceRemoved == DXGI_ERROR_DEVICE_REMOVED);
static_assert(h::kDeviceHung == DXGI_ERROR_DEVICE_HUNG);
static_assert(h::kDeviceReset == DXGI_ERROR_DEVICE_RESET);
static_assert(h::kWasStillDrawing == DXGI_ERROR_WAS_STILL_DRAWING);
static_assert(h::kStatisticsDisjoint == DXGI_ERROR_FRAME_STATISTICS_DISJOINT);
static_assert(h::kSdkComponentMissing == DXGI_ERROR_SDK_COMPONENT_MISSING);
static_assert(h::kNotImplemented == E_NOTIMPL);
static_assert(h::kOutOfMemory == E_OUTOFMEMORY);
static_assert(h::kInvalidArg == E_INVALIDARG);
#endif

// The same result can lead to different places by step, which is why the table pairs the two. A
// call that is still drawing skips a present but ends presenting at kCommands, and an invalid call
// ends it at a present or a resize but only switches statistics off at kFrameStatistics. Device
// loss ends it even when a statistics query is the one to report it.
TEST(D3d12PresentOutcomeTest, EachResultOfEachStepLeadsWhereItShould) {
  const struct {
    PresentStep step;
    HResult hr;
    PresentNext next;
  } cases[] = {
      {S::kPresent, h::kOk, N::kGoOn},
      {S::kPresent, h::kModeChanged, N::kGoOn},  // a success code other than occlusion
      {S::kPresent, h::kOccluded, N::kOccluded},
      {S::kPresentTest, h::kOccluded, N::kOccluded},
      {S::kPresentTest, h::kOk, N::kGoOn},
      {S::kResizeBuffers, h::kOccluded, N::kGoOn},  // only a present tells of occlusion
      {S::kPresent, h::kWasStillDrawing, N::kSkip},
      {S::kCommands, h::kWasStillDrawing, N::kEnd},
      {S::kPresent, h::kDeviceRemoved, N::kEnd},
      {S::kPresent, h::kDeviceReset, N::kEnd},
      {S::kResizeBuffers, h::kDeviceHung, N::kEnd},
      {S::kFrameStatistics, h::kDeviceRemoved, N::kEnd},
      {S::kFrameStatistics, h::kNotImplemented, N::kNoStatistics},
      {S::kFrameStatistics, h::kInvalidCall, N::kNoStatistics},
      {S::kFrameStatistics, h::kStatisticsDisjoint, N::kSkipStatistics},
      {S::kFrameStatistics, h::kOk, N::kGoOn},
      {S::kPresent, h::kInvalidCall, N::kEnd},
      {S::kResizeBuffers, h::kInvalidCall, N::kEnd},
      {S::kGetBuffer, h::kOutOfMemory, N::kEnd},
      {S::kCommands, h::kInvalidArg, N::kEnd},
      {S::kPresent, MakeHResult(0x80071234), N::kEnd},  // one without a name
  };
  for (const auto& c : cases) {
    // Rows have no name of their own, so a failure is identified by its result and step.
    SCOPED_TRACE(HResultName(c.hr) + " at " + std::string(PresentStepName(c.step)));
    EXPECT_EQ(Classify(c.step, c.hr), c.next);
  }
  EXPECT_EQ(HResultName(MakeHResult(0x80071234)), "HRESULT 0x80071234");
}

// The result handed to Note and the reason from the callback differ here (reset against hung), so
// the message shows whether both are kept apart and in the right places.
TEST(D3d12PresentOutcomeTest, DeviceLossEndsWithTheRemovedReasonAndKeepsTheFirstReason) {
  PresentState state;
  int asked = 0;
  const auto reason = [&] {
    ++asked;
    return h::kDeviceHung;
  };
  EXPECT_EQ(state.Note(S::kPresent, h::kDeviceReset, reason), N::kEnd);
  // The reason is asked for once, during the Note that ends presenting.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(state.end(), PresentEnd::kDeviceRemoved);
  EXPECT_EQ(state.end_message(),
            "the D3D12 device was removed (DXGI_ERROR_DEVICE_RESET at present; "
            "GetDeviceRemovedReason gives DXGI_ERROR_DEVICE_HUNG); presenting ended");
  // A later failure does not replace the reason.
  state.Note(S::kResizeBuffers, h::kInvalidCall);
  // An invalid call at a resize would by itself end with kFailed, as an ordinary failure does, so
  // this shows that the first end is final.
  EXPECT_EQ(state.end(), PresentEnd::kDeviceRemoved);
  EXPECT_NE(state.end_message().find("DEVICE_RESET"), std::string::npos);
}

// The fourth argument of Note tells whether the window is gone. It changes only how the end is
// labelled, and the message names the failed call in both cases.
TEST(D3d12PresentOutcomeTest, AFailureIsTheWindowsGoingOnlyWhereTheWindowIsGone) {
  for (const bool gone : {false, true}) {
    PresentState state;
    state.Note(S::kPresent, h::kInvalidCall, {}, [gone] { return gone; });
    EXPECT_EQ(state.end(), gone ? PresentEnd::kWindowGone : PresentEnd::kFailed);
    EXPECT_NE(state.end_message().find("DXGI_ERROR_INVALID_CALL at present"), std::string::npos)
        << state.end_message();
  }
  // A device loss stays one, window or not.
  PresentState state;
  state.Note(S::kPresent, h::kDeviceRemoved, {}, [] { return true; });
  EXPECT_EQ(state.end(), PresentEnd::kDeviceRemoved);
}

// These results repeat for as long as the condition lasts, so each kind leaves one note while the
// counters go on rising.
TEST(D3d12PresentOutcomeTest, OcclusionAndMissingStatisticsAreSaidOnceAndCounted) {
  PresentState state;
  EXPECT_TRUE(state.statistics());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state.Note(S::kPresent, h::kOccluded), N::kOccluded);
    EXPECT_TRUE(state.occluded());
    // Statistics are already off from the second pass on, yet the answer stays the same.
    EXPECT_EQ(state.Note(S::kFrameStatistics, h::kNotImplemented), N::kNoStatistics);
  }
  EXPECT_EQ(state.Note(S::kPresentTest, h::kOk), N::kGoOn);
  EXPECT_FALSE(state.occluded());  // the window shows again
  // A second spell of occlusion raises the count to 3 + 1 = 4 but adds no second note.
  EXPECT_EQ(state.Note(S::kPresentTest, h::kOccluded), N::kOccluded);
  state.LatencyTimedOut();
  state.LatencyTimedOut();
  EXPECT_FALSE(state.statistics());
  // Neither occlusion, missing statistics nor a timed-out wait ends presenting.
  EXPECT_FALSE(state.Ended());
  EXPECT_EQ(state.counts().occluded, 4u);
  EXPECT_EQ(state.counts().latency_timeouts, 2u);
  ASSERT_EQ(state.notes().size(), 3u);  // occlusion, statistics, latency wait: each once
  // Notes stand in the order in which each condition first came up.
  EXPECT_NE(state.notes()[0].find("DXGI_STATUS_OCCLUDED at present"), std::string::npos);
  EXPECT_NE(state.notes()[1].find("E_NOTIMPL at GetFrameStatistics"), std::string::npos);
  EXPECT_NE(state.notes()[2].find("frame-latency wait"), std::string::npos);
}

// Interval 1 waits for a vblank and interval 0 does not. Mailbox and immediate share interval 0
// and differ only in tearing. A note is expected where the mode cannot be given as asked:
// fifo_relaxed, which becomes plain interval 1, and immediate without tearing support.
TEST(D3d12PresentOutcomeTest, PresentModesBecomeSyncIntervalsAndTearing) {
  const struct {
    const char* mode;
    bool tearing_supported;
    std::uint32_t interval;
    bool allow_tearing;
    bool noted;
  } cases[] = {
      {"fifo", true, 1, false, false},
      {"fifo_relaxed", true, 1, false, true},
      {"mailbox", true, 0, false, false},
      {"immediate", true, 0, true, false},
      {"immediate", false, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Result<SyncChoice> sync = ChooseSync(c.mode, c.tearing_supported);
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->interval, c.interval);
    EXPECT_EQ(sync->allow_tearing, c.allow_tearing);
    EXPECT_EQ(!sync->note.empty(), c.noted);
  }
  Result<SyncChoice> bad = ChooseSync("vsync", true);
  // An unknown mode is an error that quotes the mode, not a fallback to a default.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, kErrorKindInvalidArgument);
  EXPECT_NE(bad.error().message.find("'vsync'"), std::string::npos);
}

// The two flags of a candidate are whether it is software and whether it makes a D3D12 device.
TEST(D3d12PresentOutcomeTest, AdapterChoice) {
  const std::vector<AdapterCandidate> adapters = {
      {"Basic Render Driver", true, true},
      {"Old GPU", false, false},
      {"Radeon RX", false, true},
      {"GeForce", false, true},
  };
  const struct {
    const char* selector;
    std::size_t index;
  } picks[] = {{"", 2}, {"3", 3}, {"0", 0}, {"geforce", 3}, {"r", 0}, {"RADEON", 2}};
  // An empty selector skips 0 (software) and 1 (no device) and takes 2, the first usable hardware.
  // Digits are an index, and other text matches part of a name without regard to case. The first
  // match in list order wins, so "r" picks 0 through "Render" although that adapter is software.
  for (const auto& p : picks) {
    SCOPED_TRACE(p.selector);
    Result<std::size_t> chosen = ChooseAdapter(adapters, p.selector);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, p.index);
  }
  // Without hardware that makes a device, the software adapter.
  const std::vector<AdapterCandidate> soft = {{"Old GPU", false, false}, {"WARP", true, true}};
  // The fallback 9 is no index of this list, so an error cannot pass for a choice.
  EXPECT_EQ(ChooseAdapter(soft, "").value_or(9), 1u);

  const struct {
    std::vector<AdapterCandidate> adapters;
    const char* selector;
    std::uint8_t kind;
    const char* says;
  } errors[] = {
      {{}, "", kErrorKindUnavailable, "no DXGI adapter"},
      {{{"Old GPU", false, false}}, "", kErrorKindUnavailable, "0: Old GPU (hardware, no D3D12"},
      {adapters, "7", kErrorKindInvalidArgument, "--dx-adapter 7 matches no adapter (0: Basic"},
      {adapters, "intel", kErrorKindInvalidArgument, "3: GeForce (hardware)"},
      {adapters, "old", kErrorKindUnavailable, "names an adapter that makes no D3D12 device"},
  };
  // A selector that matches nothing is an invalid argument, and the message lists the adapters to
  // choose from. One that matches an adapter without a device is reported as unavailable instead,
  // as is having no usable adapter at all.
  for (const auto& e : errors) {
    SCOPED_TRACE(e.says);
    Result<std::size_t> chosen = ChooseAdapter(e.adapters, e.selector);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().kind, e.kind);
    EXPECT_NE(chosen.error().message.find(e.says), std::string::npos) << chosen.error().message;
  }
}

}  // namespace
}  // namespace vek::hostsim::d3d12
