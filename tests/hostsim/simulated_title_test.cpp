/*
 * Runs a simulated title against a graphics control that does nothing and a small guest memory,
 * and checks which configurations it refuses, how it stops and what it draws. The tests that run a
 * title start it, poll its report or the control's counters from the test thread until it has got
 * far enough, stop it, and then compare the numbers. The drawing tests share one helper that keeps
 * frames short, so a few of them take only milliseconds. The polling loops are bounded, so a title
 * that makes no progress ends in a failed check.
 */
#include "hostsim/simulated_title.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hostsim/frame_code.h"
#include "hostsim/guest_memory.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

// Answers every call of the title at once and counts the register reads.
class IdleControl final : public gpu::IGraphicsControl {
 public:
  Result<> InitializeDisplay(const DisplayMode&, IGuestMemory*, std::uint32_t,
                             std::uint32_t) override {
    return {};
  }
  void ReleaseDisplay(std::uint32_t) override { ++releases; }
  void InitializeRingBuffer(std::uint32_t, std::uint32_t) override {}
  void EnableRingBufferRPtrWriteBack(std::uint32_t, std::uint32_t) override {}
  std::uint32_t ReadRegister(std::uint32_t) override {
    ++reads;
    // Each register reads as zero, whatever its index; the tests look only at how many reads there
    // were.
    return 0;
  }
  void WriteRegister(std::uint32_t, std::uint32_t) override {}
  void PostRequest(std::uint32_t, std::uint32_t) override {}
  void SetStopWaitHook(gpu::StopWaitHook) override {}

  // Atomic because the test thread polls it while the title is running.
  std::atomic<int> reads{0};
  std::atomic<int> releases{0};
};

TEST(SimulatedTitleTest, RefusesConfigurationsThatCannotRun) {
  // 3,600,000 ms is the same hour as the 3,600,000,000,000 ns of the period rows.
  constexpr double kHourMs = 3'600'000.0;
  const struct {
    const char* name;
    // A row sets only the fields its refusal depends on and leaves the others at their defaults.
    // The last one needs several: 640 pixels of 4 bytes take 2560 bytes a row, and the pitch is
    // one byte short of that.
    SimulatedTitleConfig config;
  } cases[] = {
      {"zero period", {.vblank_period_ns = 0}},
      {"negative period", {.vblank_period_ns = -1}},
      // Beyond an hour the next vblank's time would not fit in nanoseconds.
      {"huge period", {.vblank_period_ns = std::numeric_limits<std::int64_t>::max()}},
      {"period just over an hour", {.vblank_period_ns = 3'600'000'000'001}},
      {"negative frame time", {.frame_mean_ms = -1.0}},
      {"frame time not a number", {.frame_mean_ms = std::nan("")}},
      {"huge frame time", {.frame_mean_ms = 1e300}},
      {"frame time just over an hour", {.frame_mean_ms = kHourMs + 1.0}},
      {"negative jitter", {.frame_jitter_ms = -1.0}},
      {"infinite jitter", {.frame_jitter_ms = INFINITY}},
      {"huge jitter", {.frame_jitter_ms = 1e300}},
      {"ring too small", {.ring_size_log2 = 1}},
      {"ring too large", {.ring_size_log2 = 32}},
      {"frames to draw into a narrow pitch",
       {.display = {0, 640, 360, 60.0f}, .frontbuffer_pitch = 640 * 4 - 1, .draw_frames = true}},
  };
  IdleControl control;
  GuestMemory memory(1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor itself has to refuse, before any Start, and with this exception type.
    EXPECT_THROW(SimulatedTitle(control, memory, c.config), std::invalid_argument);
  }
}

// The longest frame and period it takes run, and a stop wakes the title from its hour-long frame.
TEST(SimulatedTitleTest, StopEndsAnHourLongFrame) {
  IdleControl control;
  GuestMemory memory(1 << 20);
  SimulatedTitle title(control, memory,
                       {.frame_mean_ms = 3'600'000.0,
                        .frame_jitter_ms = 3'600'000.0,
                        .vblank_period_ns = 3'600'000'000'000});
  title.Start();
  // A first register read shows that the title is under way. Without this wait the stop could come
  // before the long frame began and would prove nothing about waking it. The loop gives up after
  // 5000 sleeps of at least 1 ms.
  for (int i = 0; i < 5000 && control.reads.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(control.reads.load(), 0) << "the title never polled its registers";
  const auto begin = std::chrono::steady_clock::now();
  title.Stop();
  // Far less than the hour, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // The display is released once by the stop, and the interrupted frame does not count as done.
  EXPECT_EQ(control.releases.load(), 1);
  EXPECT_EQ(title.Report().frames, 0u);
}

// Runs a quick title until it has done `frames` frames, then stops it.
SimulatedTitleReport RunFrames(GuestMemory& memory, SimulatedTitleConfig config,
                               std::uint64_t frames) {
  // Declared before the title so that it is destroyed after it.
  IdleControl control;
  // These three replace whatever the caller put there, so callers choose only the display, the
  // front buffer and whether to draw. A frame takes 0.5 ms and a vblank period is 2 ms.
  config.frame_mean_ms = 0.5;
  config.frame_jitter_ms = 0.0;
  config.vblank_period_ns = 2'000'000;
  SimulatedTitle title(control, memory, config);
  title.Start();
  // The title keeps going between the last poll and the stop, so the final count can be above
  // `frames`; if the loop runs out it can be below. Callers therefore compare with "at least" and
  // check the count themselves.
  for (int i = 0; i < 10000 && title.Report().frames < frames; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  title.Stop();
  return title.Report();
}

TEST(SimulatedTitleTest, DrawsEachFrameIntoTheFrontBufferWhenAsked) {
  // The pitch is 2560 bytes of pixels plus 128 of padding, 2688 in all, so rows drawn as if they
  // were packed would land in the wrong place and not decode.
  constexpr std::uint32_t kAddress = 0x1000, kPitch = 640 * 4 + 128;
  // The size ends with the last row of the buffer: 4096 + 2688 * 360 = 971,776 bytes.
  GuestMemory memory(kAddress + kPitch * 360);
  const SimulatedTitleReport report = RunFrames(
      memory,
      {.display = {0, 640, 360, 60.0f}, .frontbuffer_address = kAddress,
       .frontbuffer_pitch = kPitch, .draw_frames = true},
      5);
  ASSERT_GE(report.frames, 5u);
  EXPECT_FALSE(report.draw_error.has_value());
  // A frame is drawn at its start, so a stop during the last one leaves it drawn but not done.
  EXPECT_GE(report.frames_drawn, report.frames);
  EXPECT_LE(report.frames_drawn, report.frames + 1);
  // A drawn frame reaches guest memory as one block write, not one for each row.
  EXPECT_EQ(memory.BlockWriteCount(), report.frames_drawn);
  std::vector<std::byte> shown(std::size_t{kPitch} * 360);
  ASSERT_TRUE(memory.ReadBlock(kAddress, shown));
  const auto decoded = frame_code::Decode(640, 360, [&](std::uint32_t x, std::uint32_t y) {
    // Rows are a pitch apart and pixels 4 bytes, so pixel (2, 1) starts at 2688 + 8 = 2696.
    const std::byte* p = shown.data() + std::size_t{y} * kPitch + std::size_t{x} * 4;
    // Byte 0 is alpha and is left out: the bytes FF 10 20 30 become 0x102030.
    return std::to_integer<std::uint32_t>(p[1]) << 16 | std::to_integer<std::uint32_t>(p[2]) << 8 |
           std::to_integer<std::uint32_t>(p[3]);
  });
  // The buffer holds the number of the last frame drawn, so after six draws it decodes to 6.
  EXPECT_EQ(decoded, report.frames_drawn);
}

TEST(SimulatedTitleTest, DrawingIsOffByDefaultAndAFrontBufferOutsideMemoryStopsIt) {
  {
    GuestMemory memory(1 << 20);
    const SimulatedTitleReport report = RunFrames(memory, {}, 3);
    EXPECT_EQ(memory.BlockWriteCount(), 0u);
    EXPECT_EQ(report.frames_drawn, 0u);
  }
  // 1280x720 at the default address does not fit in 1 MiB: the title keeps making frames.
  GuestMemory memory(1 << 20);
  // At 4 bytes a pixel such a frame needs at least 3,686,400 bytes, and the memory has 1,048,576.
  const SimulatedTitleReport report = RunFrames(memory, {.draw_frames = true}, 3);
  EXPECT_GE(report.frames, 3u);
  EXPECT_EQ(report.frames_drawn, 0u);
  // The failed draw is kept in the report and does not end the run. The assertion also guards the
  // dereference below.
  ASSERT_TRUE(report.draw_error.has_value());
  EXPECT_EQ(report.draw_error->kind, kErrorKindOutOfRange);
}

}  // namespace
}  // namespace vek::hostsim
