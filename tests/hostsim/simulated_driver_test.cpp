/*
 * Checks the simulated graphics driver and the simulated GPU behind it, which keeps a vblank
 * clock, a register file, a pending frame and records of what was done. Frames come either from
 * the test, through SubmitFrame or the frame-done register, or from the GPU's own schedule. A
 * present takes the pending frame, if there is one, and records it against the vblank last
 * reported by WaitForVblank. The GPU object is shared, so its records can be read after the driver
 * is destroyed. The factory tests make such drivers by name through a host's registry, and the
 * last test runs presenter, guest and reader threads together.
 */
#include "hostsim/simulated_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hostsim/guest_memory.h"
#include "hostsim/host.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

using std::chrono::milliseconds;

// The driver's times are compared directly with these, so both must be on the steady clock and in
// nanoseconds.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kMs = 1'000'000;

// Frames appear only when a test submits them, which keeps frame numbers and counts exact whatever
// the machine's load.
SimulatedDriverConfig Submitted(double hz = 100.0) {
  return {.vblank_hz = hz, .frames = FrameSource::kSubmitted};
}

// Polls until `done` or about five seconds have passed.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  // One more try after the last sleep, so a condition met during it still counts.
  return done();
}

// Rates, times and offsets must be finite and small enough that their nanoseconds fit in 64 bits.
// Rows name only the field under test and leave the rest at defaults, so each refusal has one
// cause.
TEST(SimulatedDriverTest, RefusesConfigurationsThatCannotRun) {
  const struct {
    const char* name;
    SimulatedDriverConfig config;
  } cases[] = {
      {"zero rate", {.vblank_hz = 0.0}},
      {"negative rate", {.vblank_hz = -60.0}},
      {"rate not a number", {.vblank_hz = std::nan("")}},
      {"infinite rate", {.vblank_hz = INFINITY}},
      // A period beyond an hour: the nanoseconds of the clock's ticks would not fit.
      {"rate too slow to count", {.vblank_hz = 1e-12}},
      {"rate just below one per hour", {.vblank_hz = 0.99 / 3600.0}},
      {"zero frame time", {.frame_mean_ms = 0.0}},
      {"negative jitter", {.frame_jitter_ms = -1.0}},
      {"negative offset", {.pacing_offset_us = -1}},
      {"negative present work", {.present_work_us = -5}},
      // Beyond an hour: the nanoseconds would not fit.
      {"huge frame time", {.frame_mean_ms = 1e300}},
      {"infinite frame time", {.frame_mean_ms = INFINITY}},
      {"huge jitter", {.frame_jitter_ms = 1e300}},
      {"huge offset", {.pacing_offset_us = std::numeric_limits<std::int64_t>::max()}},
      {"huge present work", {.present_work_us = std::numeric_limits<std::int64_t>::max()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> valid = ValidateConfig(c.config);
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().kind, kErrorKindInvalidArgument);
    // The constructor applies the same check but has no result to return, so it throws.
    EXPECT_THROW(SimulatedDriver driver(c.config), std::invalid_argument);
  }
  EXPECT_TRUE(ValidateConfig({}));
  // Zero jitter and zero offset are valid, unlike a zero frame time.
  EXPECT_TRUE(ValidateConfig({.frame_jitter_ms = 0.0, .pacing_offset_us = 0}));
  // A period of exactly one hour is the slowest accepted. The 0.99 / 3600 Hz refused above has a
  // period of about 3636 seconds.
  EXPECT_TRUE(ValidateConfig({.vblank_hz = 1.0 / 3600.0}));
}

TEST(SimulatedDriverTest, VblanksComeOnePeriodApart) {
  SimulatedDriver driver(Submitted(100.0));
  const std::shared_ptr<SimulatedGpu>& gpu = driver.gpu();
  const std::int64_t period = gpu->vblank_period_ns();
  // 1e9 ns / 100 Hz = 10,000,000 ns.
  EXPECT_EQ(period, 10 * kMs);

  std::int64_t previous = 0;
  const std::int64_t begin = Now();
  for (int i = 0; i < 10; ++i) {
    const VblankInfo info = driver.WaitForVblank(100);
    const std::int64_t returned = Now();
    ASSERT_EQ(info.signalled, 1);
    EXPECT_EQ(info.vblank_period, period);
    // On the vblank clock, never before the vblank it reports.
    EXPECT_EQ((info.vblank_time - gpu->clock_origin_ns()) % period, 0);
    EXPECT_GE(returned, info.vblank_time);
    if (previous != 0) {
      // A vblank is reported once. The step may be more than one period when the caller was late,
      // so only its being a multiple is checked.
      EXPECT_GT(info.vblank_time, previous);
      EXPECT_EQ((info.vblank_time - previous) % period, 0);
    }
    previous = info.vblank_time;
  }
  // Ten answers, each a vblank after the one before: the last is at least the tenth after the
  // clock's origin, and was not given before its time. (Counted from the origin, not from the
  // first call: construction on a loaded machine may take a period or two, and a vblank that has
  // passed is answered at once.) The upper bound has wide slop for a loaded machine.
  EXPECT_GE(previous - gpu->clock_origin_ns(), 10 * period);
  EXPECT_GE(Now() - gpu->clock_origin_ns(), 10 * period);
  EXPECT_LT(Now() - begin, 2000 * kMs);
}

// A wait that ends without a vblank must leave the time at 0 and must not last until the vblank a
// second away.
TEST(SimulatedDriverTest, WaitTimesOutWithoutAVblank) {
  SimulatedDriver driver(Submitted(1.0));  // the first vblank is a second away
  const std::int64_t begin = Now();
  const VblankInfo info = driver.WaitForVblank(20);
  const std::int64_t elapsed = Now() - begin;
  EXPECT_NE(info.signalled, 1);
  EXPECT_EQ(info.vblank_time, 0);
  // One millisecond of slack below the 20 asked for, and an upper bound that stays short of the
  // first vblank.
  EXPECT_GE(elapsed, 19 * kMs);
  EXPECT_LT(elapsed, 900 * kMs);
  // A timeout of 0 only looks, and still counts as a wait and as a timeout.
  EXPECT_NE(driver.WaitForVblank(0).signalled, 1);
  const SimulatedGpuCounters counters = driver.gpu()->Counters();
  EXPECT_EQ(counters.waits, 2u);
  EXPECT_EQ(counters.wait_timeouts, 2u);
}

TEST(SimulatedDriverTest, LateCallerGetsTheVblankItMissed) {
  SimulatedDriver driver(Submitted(100.0));
  ASSERT_EQ(driver.WaitForVblank(100).signalled, 1);
  // Three or more 10 ms periods pass with nobody waiting.
  std::this_thread::sleep_for(milliseconds(35));
  const std::int64_t called = Now();
  const VblankInfo info = driver.WaitForVblank(100);
  ASSERT_EQ(info.signalled, 1);
  EXPECT_LE(info.vblank_time, called);  // reported at once: it had passed already
}

// Follows frames from hand-over to record: one presented, one replaced before it was shown, and a
// present with nothing to show.
TEST(SimulatedDriverTest, SubmittedFrames) {
  SimulatedDriver driver(Submitted());
  IXenosControl* xenos = driver.GetXenosControl();
  ASSERT_NE(xenos, nullptr);
  EXPECT_FALSE(driver.HasFrame());

  // A write to this register hands over a frame. Frames are numbered by the GPU's own count, not
  // by the value written: the write of 2 further down makes frame 3.
  xenos->WriteRegister(kFrameDoneRegister, 1);
  EXPECT_TRUE(driver.HasFrame());
  EXPECT_TRUE(driver.gpu()->Counters().frame_ready);
  // The register also keeps the value like any other.
  EXPECT_EQ(xenos->ReadRegister(kFrameDoneRegister), 1u);
  ASSERT_TRUE(driver.Present());
  EXPECT_FALSE(driver.HasFrame());  // presented, no new one

  // Two frames before a present: the older is never shown.
  driver.gpu()->SubmitFrame();
  xenos->WriteRegister(kFrameDoneRegister, 2);
  ASSERT_TRUE(driver.Present());
  ASSERT_TRUE(driver.Present());  // nothing ready: recorded without a frame

  const std::vector<PresentRecord> presents = driver.gpu()->Presents();
  ASSERT_EQ(presents.size(), 3u);
  // Frame 2 was replaced before a present, so the numbers run 1, 3, and then 0 for the present
  // that found no frame.
  EXPECT_EQ(presents[0].frame, 1u);
  EXPECT_EQ(presents[1].frame, 3u);
  EXPECT_EQ(presents[2].frame, 0u);
  const SimulatedGpuCounters counters = driver.gpu()->Counters();
  // With nothing pending, each finished frame was either presented or dropped: 3 = 2 + 1.
  EXPECT_EQ(counters.frames_done, 3u);
  EXPECT_EQ(counters.frames_presented, 2u);
  EXPECT_EQ(counters.frames_dropped, 1u);
  EXPECT_FALSE(counters.frame_ready);
  EXPECT_EQ(counters.presents, 3u);

  // The replaced frame is on record, finished before the one that replaced it.
  const std::vector<ReplacedFrameRecord> replaced = driver.gpu()->ReplacedFrames();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].frame, 2u);
  EXPECT_GT(replaced[0].frame_done_time, presents[0].present_time);
  // A frame is replaced at the very moment its successor is done, so the two times are equal, not
  // merely close.
  EXPECT_EQ(replaced[0].replaced_time, presents[1].frame_done_time);
}

// The host side of a present is given the frame it takes and the front buffer that frame was
// handed over in, never the buffer of a newer frame or of the one it replaced.
TEST(SimulatedDriverTest, APresentsHostSideGetsTheBufferItsFrameWasHandedOverIn) {
  SimulatedDriver driver(Submitted());
  IXenosControl* xenos = driver.GetXenosControl();
  std::vector<PresentedFrame> given;
  // PresentWith calls this function with the frame it has taken, which is how the test sees what a
  // real host side would be told.
  const auto present = [&] {
    ASSERT_TRUE(driver.gpu()->PresentWith([&](const PresentedFrame& frame) -> Result<> {
      given.push_back(frame);
      return {};
    }));
  };
  xenos->WriteRegister(kFrameDoneRegister, 1);  // no buffer named: the display's own
  present();
  // The address register must be written before the frame-done register, since handing a frame
  // over ties it to the address in force at that moment.
  xenos->WriteRegister(kFrontBufferAddressRegister, 0x2000);
  xenos->WriteRegister(kFrameDoneRegister, 2);
  xenos->WriteRegister(kFrontBufferAddressRegister, 0x3000);
  xenos->WriteRegister(kFrameDoneRegister, 3);  // replaces frame 2
  present();
  xenos->WriteRegister(kFrontBufferAddressRegister, 0x4000);  // frame 4 is not handed over yet
  present();
  ASSERT_EQ(given.size(), 3u);
  EXPECT_EQ(given[0].number, 1u);
  EXPECT_EQ(given[0].frontbuffer_address, 0u);
  EXPECT_EQ(given[1].number, 3u);
  EXPECT_EQ(given[1].frontbuffer_address, 0x3000u);
  // Not 0x2000, which belonged to the replaced frame 2.
  EXPECT_EQ(given[2].number, 0u);
  // With no frame taken, the address is 0 as well, although the register holds 0x4000.
  EXPECT_EQ(given[2].frontbuffer_address, 0u);
  const std::vector<PresentRecord> presents = driver.gpu()->Presents();
  ASSERT_EQ(presents.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(presents[i].frame, given[i].number);
}

// The default frame source is the GPU's own schedule. The first frame is 400 ms away, so a frame
// seen here could only have come from the two submissions.
TEST(SimulatedDriverTest, SelfTimedFramesIgnoreSubmissions) {
  SimulatedDriver driver({.frame_mean_ms = 400.0, .frame_jitter_ms = 0.0});
  driver.GetXenosControl()->WriteRegister(kFrameDoneRegister, 1);
  driver.gpu()->SubmitFrame();
  EXPECT_FALSE(driver.HasFrame());
  EXPECT_EQ(driver.gpu()->Counters().frames_done, 0u);
}

// Done times are worked out from the schedule and not from when somebody asks, so they are exact
// even though the polling is not.
TEST(SimulatedDriverTest, SelfTimedFramesFollowTheirSchedule) {
  SimulatedDriver driver({.frame_mean_ms = 30.0, .frame_jitter_ms = 0.0});
  const std::int64_t origin = driver.gpu()->clock_origin_ns();
  ASSERT_TRUE(Eventually([&] { return driver.HasFrame(); }));
  EXPECT_GE(Now() - origin, 30 * kMs);
  ASSERT_TRUE(driver.Present());
  ASSERT_TRUE(Eventually([&] { return driver.HasFrame(); }));
  ASSERT_TRUE(driver.Present());

  // Without jitter, frame k is done exactly k frame times after the clock began.
  for (const PresentRecord& present : driver.gpu()->Presents()) {
    SCOPED_TRACE(present.frame);
    ASSERT_GE(present.frame, 1u);
    // Frame 2, for example, is done 60 ms after the origin. A frame missed by the poll only leaves
    // a gap in the numbers and does not shift the others.
    EXPECT_EQ(present.frame_done_time - origin,
              static_cast<std::int64_t>(present.frame) * 30 * kMs);
    EXPECT_GE(present.present_time, present.frame_done_time);
  }
}

TEST(SimulatedDriverTest, SelfTimedFrameTimesStayWithinTheJitter) {
  SimulatedDriver driver({.frame_mean_ms = 10.0, .frame_jitter_ms = 3.0, .seed = 7});
  const std::int64_t end = Now() + 300 * kMs;
  while (Now() < end) {
    if (driver.HasFrame()) {
      ASSERT_TRUE(driver.Present());
    }
    // Polling far more often than the 7 ms minimum frame time catches most frames before the next
    // one replaces them.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::vector<PresentRecord> presents = driver.gpu()->Presents();
  int pairs = 0;
  for (std::size_t i = 1; i < presents.size(); ++i) {
    // Between frames 4 and 6 lie two frame times, which the bounds below do not describe.
    if (presents[i].frame != presents[i - 1].frame + 1) continue;  // the poll missed one
    const std::int64_t frame_time = presents[i].frame_done_time - presents[i - 1].frame_done_time;
    // 10 ms less or more the jitter of 3 ms.
    EXPECT_GE(frame_time, 7 * kMs);
    EXPECT_LE(frame_time, 13 * kMs);
    ++pairs;
  }
  // Without at least one pair the loop would have checked nothing.
  EXPECT_GT(pairs, 0);
  // Frames nobody presented before the next one finished are counted as dropped. The frames keep
  // finishing, so the counts come from one snapshot.
  const SimulatedGpuCounters counters = driver.gpu()->Counters();
  EXPECT_EQ(counters.frames_done,
            counters.frames_presented + counters.frames_dropped + (counters.frame_ready ? 1 : 0));
}

TEST(SimulatedDriverTest, CountsVblanksWithoutANewFrame) {
  SimulatedDriver driver(Submitted(100.0));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(driver.WaitForVblank(100).signalled, 1);
  SimulatedGpuCounters counters = driver.gpu()->Counters();
  EXPECT_GE(counters.vblanks, 3u);
  // No frame has been submitted, so every vblank so far lacks one.
  EXPECT_EQ(counters.vblanks_without_frame, counters.vblanks);

  driver.gpu()->SubmitFrame();
  driver.gpu()->SubmitFrame();  // two in one period still make one vblank with a frame
  // Long enough for the vblank after the two frames to pass and be counted, with no call to
  // WaitForVblank needed.
  std::this_thread::sleep_for(milliseconds(35));
  counters = driver.gpu()->Counters();
  // The difference is the number of vblanks that had a new frame.
  EXPECT_EQ(counters.vblanks - counters.vblanks_without_frame, 1u);
}

// An offset of 4000 us puts each target 4 ms after the vblank, and 2000 us of work must show in
// each present's duration.
TEST(SimulatedDriverTest, RecordsEachPresentAgainstItsVblank) {
  SimulatedDriverConfig config = Submitted(100.0);
  config.pacing_offset_us = 4000;
  config.present_work_us = 2000;
  SimulatedDriver driver(config);
  const std::shared_ptr<SimulatedGpu> gpu = driver.gpu();

  // This present has no vblank to refer to, so its vblank and target times stay 0, and no frame
  // was ready either.
  ASSERT_TRUE(driver.Present());  // before any vblank was signalled
  std::vector<VblankInfo> waits;
  for (int i = 0; i < 3; ++i) {
    // The frame is submitted before the wait so that the vblank reported is one that follows it.
    gpu->SubmitFrame();
    waits.push_back(driver.WaitForVblank(100));
    ASSERT_EQ(waits.back().signalled, 1);
    ASSERT_TRUE(driver.HasFrame());
    ASSERT_TRUE(driver.Present());
  }

  const std::vector<PresentRecord> presents = gpu->Presents();
  ASSERT_EQ(presents.size(), 4u);
  EXPECT_EQ(presents[0].vblank_time, 0);
  EXPECT_EQ(presents[0].target_time, 0);
  EXPECT_EQ(presents[0].frame, 0u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Record 0 is the early present, so wait i belongs to record i + 1.
    const PresentRecord& present = presents[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(present.vblank_time, waits[static_cast<std::size_t>(i)].vblank_time);
    EXPECT_EQ(present.target_time, present.vblank_time + 4 * kMs);
    // The index counts periods from the clock's origin: a vblank 30 ms after it has index 3 at a
    // 10 ms period.
    EXPECT_EQ(present.vblank_index,
              static_cast<std::uint64_t>((present.vblank_time - gpu->clock_origin_ns()) /
                                         gpu->vblank_period_ns()));
    EXPECT_GE(present.vblank_index, 1u);
    EXPECT_GE(present.present_time, present.vblank_time);
    EXPECT_GE(present.duration_ns, 2 * kMs);
    EXPECT_EQ(present.frame, static_cast<std::uint64_t>(i) + 1);
  }
  EXPECT_GT(presents[2].vblank_index, presents[1].vblank_index);
  EXPECT_GT(presents[3].vblank_index, presents[2].vblank_index);
  EXPECT_EQ(gpu->PresentCount(), 4u);
  // The argument is how many records to skip, so a reader can fetch only what is new. Skipping
  // past the end gives an empty list.
  EXPECT_EQ(gpu->Presents(3).size(), 1u);
  EXPECT_TRUE(gpu->Presents(9).empty());
}

// A waiting frame changes which vblank a late caller is told of. With a frame done at 12 ms and
// the call made at 47 ms, the answer is the vblank at 20 ms and not the one at 40 ms.
TEST(SimulatedDriverTest, PendingFrameFollowsTheVblankAfterItFinished) {
  SimulatedDriver driver(Submitted(100.0));
  ASSERT_EQ(driver.WaitForVblank(100).signalled, 1);
  driver.gpu()->SubmitFrame();
  std::this_thread::sleep_for(milliseconds(35));  // several vblanks pass unreported
  const VblankInfo info = driver.WaitForVblank(100);
  ASSERT_EQ(info.signalled, 1);
  ASSERT_TRUE(driver.Present());
  const PresentRecord present = driver.gpu()->Presents().back();
  const std::int64_t period = driver.gpu()->vblank_period_ns();
  // The frame follows the first vblank at or after it finished, not the latest one.
  EXPECT_GE(info.vblank_time, present.frame_done_time);
  // Together with the check above, this leaves exactly one vblank that can be right.
  EXPECT_LT(info.vblank_time - present.frame_done_time, period);
  // The count times the period is the time of the latest vblank, which must be later than the one
  // reported.
  EXPECT_LT(info.vblank_time,
            driver.gpu()->clock_origin_ns() +
                static_cast<std::int64_t>(driver.gpu()->Counters().vblanks) * period);
}

// Moving the ring's read pointer also stores it in guest memory, provided that write-back was
// enabled and a display with memory is set.
TEST(SimulatedDriverTest, WritesTheReadPointerBackToGuestMemory) {
  // Marks rows in which nothing may be written. It cannot be mistaken for a real target, because
  // it lies outside the memory.
  constexpr std::uint32_t kNoWrite = 0xFFFFFFFF;
  const struct {
    const char* name;
    std::optional<std::uint32_t> writeback;
    bool release_display;
    std::uint32_t expected_address;  // kNoWrite: guest memory untouched
  } cases[] = {
      {"enabled", 0xA0001000, false, 0x1000},
      {"physical address wraps to 0", 0x20000000, false, 0x0},
      {"never enabled", std::nullopt, false, kNoWrite},
      {"enabled at address 0", 0x0, false, kNoWrite},
      {"display released", 0xA0001000, true, kNoWrite},
  };
  // The address is reduced to a physical one, so 0xA0001000 lands at 0x1000 and 0x20000000 at 0.
  // Whether write-back is on depends on the address before that step: a plain 0 leaves it off,
  // while 0x20000000 turns it on although it ends at the same place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMemory memory(0x2000);
    SimulatedDriver driver;
    IXenosControl& xenos = *driver.GetXenosControl();
    ASSERT_TRUE(driver.InitializeDisplay({0, 1280, 720, 60.0f}, &memory, 0, 0));
    if (c.writeback) xenos.EnableRingBufferRPtrWriteBack(*c.writeback, 2);
    // Releasing the display takes its memory away, so write-back stops although it was enabled.
    if (c.release_display) driver.ReleaseDisplay(0);
    xenos.WriteRegister(kRingReadPointerRegister, 0x40);

    // The register takes the new value whether or not memory is written.
    EXPECT_EQ(xenos.ReadRegister(kRingReadPointerRegister), 0x40u);
    if (c.expected_address == kNoWrite) {
      EXPECT_EQ(memory.WriteCount(), 0u);
      EXPECT_EQ(driver.gpu()->Counters().write_backs, 0u);
    } else {
      EXPECT_EQ(memory.LastWrite(), (GuestMemory::WriteRecord{c.expected_address, 0x40}));
      EXPECT_EQ(memory.Read32(c.expected_address).value(), 0x40u);
      EXPECT_EQ(driver.gpu()->Counters().write_backs, 1u);
    }
  }
}

// WriteRegister returns nothing, so a failed write-back can be seen only in the counter and in the
// error kept by the GPU.
TEST(SimulatedDriverTest, WriteBackOutsideGuestMemoryIsCounted) {
  GuestMemory memory(0x100);
  SimulatedDriver driver;
  ASSERT_TRUE(driver.InitializeDisplay({}, &memory, 0, 0));
  driver.GetXenosControl()->EnableRingBufferRPtrWriteBack(0x2000, 2);
  driver.GetXenosControl()->WriteRegister(kRingReadPointerRegister, 9);
  const SimulatedGpuCounters counters = driver.gpu()->Counters();
  EXPECT_EQ(counters.write_backs, 0u);
  EXPECT_EQ(counters.write_back_failures, 1u);
  ASSERT_TRUE(driver.gpu()->LastWriteBackError().has_value());
  EXPECT_EQ(driver.gpu()->LastWriteBackError()->message,
            "guest address 0x00002000 is outside guest memory");
}

// 16384 is 0x4000, so 0x3FFF is the last register. Writes past it are dropped rather than wrapped
// onto low registers, and reads past it give 0, the same as a register never written.
TEST(SimulatedDriverTest, RegisterFileHas16384Words) {
  SimulatedDriver driver;
  IXenosControl& xenos = *driver.GetXenosControl();
  xenos.WriteRegister(0x0100, 7);
  xenos.WriteRegister(0x3FFF, 8);
  xenos.WriteRegister(0x4000, 9);
  xenos.WriteRegister(0xFFFFFFFF, 9);
  EXPECT_EQ(xenos.ReadRegister(0x0100), 7u);
  EXPECT_EQ(xenos.ReadRegister(0x3FFF), 8u);
  EXPECT_EQ(xenos.ReadRegister(0x4000), 0u);
  EXPECT_EQ(xenos.ReadRegister(0xFFFFFFFF), 0u);
  EXPECT_EQ(xenos.ReadRegister(0x0101), 0u);
}

TEST(SimulatedDriverTest, WithoutXenosInterface) {
  SimulatedDriver driver({.xenos = false, .frames = FrameSource::kSubmitted});
  EXPECT_EQ(driver.GetXenosControl(), nullptr);
  // Without the register interface, SubmitFrame is the way left to hand over a frame.
  driver.gpu()->SubmitFrame();  // a host can still hand it frames
  EXPECT_TRUE(driver.HasFrame());
}

// Walks a driver through its whole life, then reads the list of calls once it has been destroyed.
TEST(SimulatedDriverTest, RecordsLifecycleAndGuestCalls) {
  GuestMemory memory(16);
  auto driver = std::make_unique<SimulatedDriver>();
  // This shared pointer keeps the records alive after the driver is reset below.
  const std::shared_ptr<SimulatedGpu> gpu = driver->gpu();
  EXPECT_FALSE(gpu->Started());
  ASSERT_TRUE(driver->Start({}));
  EXPECT_TRUE(gpu->Started());
  ASSERT_TRUE(driver->InitializeDisplay({1, 1920, 1080, 50.0f}, &memory, 0x1000, 7680));
  driver->GetXenosControl()->InitializeRingBuffer(0x2000, 12);
  driver->GetXenosControl()->EnableRingBufferRPtrWriteBack(0x3000, 2);
  ASSERT_TRUE(driver->ApplyRequest(5, 6));
  driver->ReleaseDisplay(0x1000);
  ASSERT_TRUE(driver->Shutdown());
  EXPECT_FALSE(gpu->Started());
  // Shutdown ends the started state only. The driver counts as alive until it is destroyed.
  EXPECT_TRUE(gpu->DriverAlive());
  driver.reset();
  EXPECT_FALSE(gpu->DriverAlive());

  // Still readable after the driver is gone.
  const std::vector<SimulatedCallRecord> calls = gpu->Calls();
  const struct {
    SimulatedCall call;
    std::uint32_t first;
    std::uint32_t second;
  } expected[] = {
      {SimulatedCall::kStart, 0, 0},
      {SimulatedCall::kInitializeDisplay, 0x1000, 7680},
      {SimulatedCall::kInitializeRingBuffer, 0x2000, 12},
      {SimulatedCall::kEnableRingBufferRPtrWriteBack, 0x3000, 2},
      {SimulatedCall::kApplyRequest, 5, 6},
      {SimulatedCall::kReleaseDisplay, 0x1000, 0},
      {SimulatedCall::kShutdown, 0, 0},
  };
  // Must stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].call, expected[i].call);
    EXPECT_EQ(calls[i].first, expected[i].first);
    EXPECT_EQ(calls[i].second, expected[i].second);
    // Equal times are allowed, as two calls can fall on one clock reading.
    if (i > 0) {
      EXPECT_GE(calls[i].time_ns, calls[i - 1].time_ns);
    }
  }
  EXPECT_EQ(calls[1].mode.width, 1920u);
  EXPECT_EQ(calls[1].mode.refresh_rate, 50.0f);
  EXPECT_EQ(calls[1].memory, &memory);
  EXPECT_EQ(gpu->CountCalls(SimulatedCall::kApplyRequest), 1u);
}

// An error set in the configuration is returned by Start as it is. The attempt is recorded all the
// same, but the GPU does not count as started.
TEST(SimulatedDriverTest, StartCanFail) {
  const Error error{kErrorKindUnavailable, "no adapter", 0};
  SimulatedDriver driver({.start_error = error});
  const Result<> started = driver.Start({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), error);
  EXPECT_FALSE(driver.gpu()->Started());
  EXPECT_TRUE(driver.Shutdown());  // safe on a driver never started
  EXPECT_EQ(driver.gpu()->CountCalls(SimulatedCall::kStart), 1u);
}

// Calls before tracing is switched on and after it is switched off must leave no event.
TEST(SimulatedDriverTest, TracesCallsOnlyWhenAsked) {
  SimulatedDriver driver(Submitted(200.0));
  const std::shared_ptr<SimulatedGpu> gpu = driver.gpu();
  (void)driver.WaitForVblank(100);
  (void)driver.HasFrame();
  EXPECT_EQ(gpu->TraceCount(), 0u);

  gpu->SetTracing(true);
  gpu->SubmitFrame();
  (void)driver.WaitForVblank(100);
  (void)driver.ApplyRequest(1, 2);
  (void)driver.HasFrame();
  (void)driver.Present();
  // The same call from another thread, to show that events carry the thread they came from.
  std::thread([&] { (void)driver.HasFrame(); }).join();
  gpu->SetTracing(false);
  (void)driver.Present();

  const std::vector<TraceEvent> trace = gpu->Trace();
  std::vector<TraceKind> calls;
  std::set<std::uint64_t> threads;
  for (const TraceEvent& event : trace) {
    EXPECT_GE(event.duration_ns, 0);
    // Vblank events are mixed in among the calls, and their number depends on timing. They are
    // checked for lying on the clock and then left out of the list of calls.
    if (event.kind == TraceKind::kGuestVblank) {
      EXPECT_EQ(event.duration_ns, 0);
      EXPECT_EQ((event.begin_ns - gpu->clock_origin_ns()) % gpu->vblank_period_ns(), 0);
      continue;
    }
    calls.push_back(event.kind);
    threads.insert(event.thread);
  }
  // SubmitFrame does not appear as a call, and neither does the Present made after tracing was
  // switched off.
  EXPECT_EQ(calls, (std::vector<TraceKind>{TraceKind::kWaitForVblank, TraceKind::kApplyRequest,
                                           TraceKind::kHasFrame, TraceKind::kPresent,
                                           TraceKind::kHasFrame}));
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(TraceKindName(TraceKind::kPresent), "Present");
}

// Takes one factory through a working driver, changed settings, a set error and a bad
// configuration, in that order, since each step builds on the state left by the one before.
TEST(SimulatedDriverFactoryTest, MakesDriversThroughTheHostsRegistry) {
  Host host;
  const auto factory = SimulatedDriverFactory::Register(host.drivers(), "null", Submitted());
  {
    // The inner scope ends the driver's life while the factory still holds its GPU.
    Result<DriverList> drivers =
        host.drivers().Create(DriverType::kGraphics, "null", host.driver_context());
    ASSERT_TRUE(drivers);
    ASSERT_EQ(drivers->size(), 1u);
    ASSERT_EQ(factory->MadeCount(), 1u);
    EXPECT_NE((*drivers)[0]->GetXenosControl(), nullptr);
    // The register interface handed out is the GPU object itself, not a wrapper around it.
    EXPECT_EQ((*drivers)[0]->GetXenosControl(),
              static_cast<IXenosControl*>(factory->Latest().get()));
    EXPECT_TRUE(factory->Latest()->DriverAlive());
  }
  // The registry's caller destroyed the driver; its records are still there.
  EXPECT_FALSE(factory->Latest()->DriverAlive());

  // New settings apply to drivers made from here on.
  factory->SetConfig({.xenos = false});
  Result<DriverList> plain =
      host.drivers().Create(DriverType::kGraphics, "null", host.driver_context());
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0]->GetXenosControl(), nullptr);
  EXPECT_EQ(factory->Made().size(), 2u);

  const Error error{kErrorKindUnavailable, "no device", 0};
  factory->SetError(error);
  Result<DriverList> failed =
      host.drivers().Create(DriverType::kGraphics, "null", host.driver_context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error);

  // The set error must be cleared first, or it would hide the one from the bad rate. The
  // constructor throws for such a rate, but the caller of Create gets an error result.
  factory->SetError(std::nullopt);
  factory->SetConfig({.vblank_hz = 0.0});
  failed = host.drivers().Create(DriverType::kGraphics, "null", host.driver_context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, kErrorKindInvalidArgument);
  // Still the two that succeeded: a failed creation is not counted as made.
  EXPECT_EQ(factory->MadeCount(), 2u);
}

// The same registration must also be found by SelectDrivers, which is given the host's factory and
// not its registry.
TEST(SimulatedDriverFactoryTest, SelectDriversFindsItByName) {
  Host host;
  const auto factory = SimulatedDriverFactory::Register(host.drivers(), "null");
  Result<DriverList> drivers =
      SelectDrivers(host.factory(), DriverType::kGraphics, "null", host.driver_context());
  ASSERT_TRUE(drivers);
  EXPECT_EQ(drivers->size(), 1u);
  EXPECT_EQ(factory->MadeCount(), 1u);
}

// The presentation thread, guest threads and a reader all at once, as with the module attached.
TEST(SimulatedDriverTest, PresentationGuestAndReaderThreadsTogether) {
  GuestMemory memory(0x100);
  SimulatedDriver driver({.vblank_hz = 500.0, .frames = FrameSource::kSubmitted, .trace = true});
  const std::shared_ptr<SimulatedGpu> gpu = driver.gpu();
  ASSERT_TRUE(driver.InitializeDisplay({}, &memory, 0, 0));
  driver.GetXenosControl()->EnableRingBufferRPtrWriteBack(0x10, 2);

  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop.load()) {
      // The presenter is the only thread that presents, so a frame seen by HasFrame is still there
      // for Present, or has been replaced by a newer one.
      if (driver.WaitForVblank(100).signalled == 1) (void)driver.ApplyRequest(1, 2);
      if (driver.HasFrame()) (void)driver.Present();
    }
  });
  constexpr int kGuests = 2;
  constexpr int kWrites = 300;
  std::vector<std::thread> guests;
  for (int g = 0; g < kGuests; ++g) {
    guests.emplace_back([&] {
      IXenosControl& xenos = *driver.GetXenosControl();
      for (int i = 0; i < kWrites; ++i) {
        xenos.WriteRegister(kRingReadPointerRegister, static_cast<std::uint32_t>(i));
        // True for 30 of the 300 writes, so each guest hands over 30 frames.
        if (i % 10 == 0) xenos.WriteRegister(kFrameDoneRegister, 1);
        (void)xenos.ReadRegister(0x100);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  std::size_t seen = 0;
  std::thread reader([&] {
    while (!stop.load()) {
      // Asks only for records not seen yet and adds them to the total. The main thread reads this
      // variable only after joining the reader.
      seen = gpu->Presents(seen).size() + seen;
      (void)gpu->Trace(gpu->TraceCount() > 100 ? gpu->TraceCount() - 100 : 0);
      (void)gpu->Counters();
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  // The guests finish first, so the presenter and reader run for as long as there is work to
  // collide with.
  for (std::thread& guest : guests) guest.join();
  stop = true;
  presenter.join();
  reader.join();

  const SimulatedGpuCounters counters = gpu->Counters();
  // Two guests with 300 writes each make 600, and none may be lost or counted twice, either by the
  // GPU or by the memory.
  EXPECT_EQ(counters.write_backs, std::uint64_t{kGuests * kWrites});
  EXPECT_EQ(memory.WriteCount(), std::uint64_t{kGuests * kWrites});
  // 600 / 10 = 60 frames.
  EXPECT_EQ(counters.frames_done, std::uint64_t{kGuests * kWrites / 10});
  EXPECT_EQ(counters.presents, gpu->PresentCount());
  // The reader may stop before it has fetched the last presents, so it can have seen fewer but
  // never more.
  EXPECT_LE(seen, gpu->PresentCount());
  std::uint64_t last_frame = 0;
  for (const PresentRecord& present : gpu->Presents()) {
    // Numbers must rise strictly from above 0, so no frame is presented twice and no present is
    // made without a frame. Gaps are allowed, since frames can be replaced.
    EXPECT_GT(present.frame, last_frame);
    last_frame = present.frame;
  }
}

}  // namespace
}  // namespace vek::hostsim
