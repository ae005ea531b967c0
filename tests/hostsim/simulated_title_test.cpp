#include "hostsim/simulated_title.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hostsim/frame_code.h"
#include "hostsim/guest_memory.h"
#include "hostsim/host_errors.h"
#include "hostsim/register_file.h"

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
  constexpr double kHourMs = 3'600'000.0;
  const struct {
    const char* name;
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
      {"one front buffer", {.frontbuffer_count = 1}},
      {"seventeen front buffers", {.frontbuffer_count = 17}},
      {"frames to draw into a narrow pitch",
       {.display = {0, 640, 360, 60.0f}, .frontbuffer_pitch = 640 * 4 - 1, .draw_frames = true}},
  };
  IdleControl control;
  GuestMemory memory(1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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

// Runs a quick title on `control` until it has done `frames` frames, then stops it.
SimulatedTitleReport RunFrames(gpu::IGraphicsControl& control, GuestMemory& memory,
                               SimulatedTitleConfig config, std::uint64_t frames) {
  config.frame_mean_ms = 0.5;
  config.frame_jitter_ms = 0.0;
  config.vblank_period_ns = 2'000'000;
  SimulatedTitle title(control, memory, config);
  title.Start();
  for (int i = 0; i < 10000 && title.Report().frames < frames; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  title.Stop();
  return title.Report();
}

SimulatedTitleReport RunFrames(GuestMemory& memory, SimulatedTitleConfig config,
                               std::uint64_t frames) {
  IdleControl control;
  return RunFrames(control, memory, std::move(config), frames);
}

// The frame code in the front buffer at `address`.
std::optional<std::uint32_t> CodeAt(const GuestMemory& memory, std::uint32_t address,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint32_t pitch) {
  std::vector<std::byte> shown(std::size_t{pitch} * height);
  if (!memory.ReadBlock(address, shown)) return std::nullopt;
  return frame_code::Decode(width, height, [&](std::uint32_t x, std::uint32_t y) {
    const std::byte* p = shown.data() + std::size_t{y} * pitch + std::size_t{x} * 4;
    return std::to_integer<std::uint32_t>(p[1]) << 16 | std::to_integer<std::uint32_t>(p[2]) << 8 |
           std::to_integer<std::uint32_t>(p[3]);
  });
}

// At each frame-done write, looks at what a driver would show: the buffer the title named for
// this frame, and the one it named for the frame before.
class HandoverControl final : public gpu::IGraphicsControl {
 public:
  HandoverControl(GuestMemory& memory, std::uint32_t width, std::uint32_t height,
                  std::uint32_t pitch)
      : memory_(memory), width_(width), height_(height), pitch_(pitch) {}

  Result<> InitializeDisplay(const DisplayMode&, IGuestMemory*, std::uint32_t,
                             std::uint32_t) override {
    return {};
  }
  void ReleaseDisplay(std::uint32_t) override {}
  void InitializeRingBuffer(std::uint32_t, std::uint32_t) override {}
  void EnableRingBufferRPtrWriteBack(std::uint32_t, std::uint32_t) override {}
  std::uint32_t ReadRegister(std::uint32_t) override { return 0; }
  void WriteRegister(std::uint32_t index, std::uint32_t value) override {
    if (index == kFrontBufferAddressRegister) {
      named_ = value;
      return;
    }
    if (index != kFrameDoneRegister) return;
    Handover h{value, named_, CodeAt(memory_, named_, width_, height_, pitch_), std::nullopt};
    if (!handovers.empty()) {
      h.previous_code = CodeAt(memory_, handovers.back().buffer, width_, height_, pitch_);
    }
    handovers.push_back(h);
  }
  void PostRequest(std::uint32_t, std::uint32_t) override {}
  void SetStopWaitHook(gpu::StopWaitHook) override {}

  struct Handover {
    std::uint32_t frame = 0;
    std::uint32_t buffer = 0;                    // the address named before the frame-done write
    std::optional<std::uint32_t> code;           // what that buffer holds then
    std::optional<std::uint32_t> previous_code;  // what the previous frame's buffer holds then
  };
  std::vector<Handover> handovers;  // written by the guest thread, read after Stop

 private:
  GuestMemory& memory_;
  const std::uint32_t width_, height_, pitch_;
  std::uint32_t named_ = 0;
};

// Each frame is handed over whole in a buffer of its own, and drawing it left the frame before
// it, which a present may still be showing, as it was.
TEST(SimulatedTitleTest, HandsEachFrameOverInABufferOfItsOwn) {
  constexpr std::uint32_t kAddress = 0x1000, kPitch = 640 * 4 + 128;
  for (const std::uint32_t count : {2u, 3u}) {
    SCOPED_TRACE(testing::Message() << count << " front buffers");
    const SimulatedTitleConfig config{.display = {0, 640, 360, 60.0f},
                                      .frontbuffer_address = kAddress,
                                      .frontbuffer_pitch = kPitch,
                                      .draw_frames = true,
                                      .frontbuffer_count = count};
    GuestMemory memory(FrontBuffersEnd(config));
    HandoverControl control(memory, 640, 360, kPitch);
    const SimulatedTitleReport report = RunFrames(control, memory, config, count + 3);
    ASSERT_GE(report.frames, count + 3);
    EXPECT_FALSE(report.draw_error.has_value());
    // A frame is drawn at its start, so a stop during the last one leaves it drawn but not done.
    EXPECT_GE(report.frames_drawn, report.frames);
    EXPECT_LE(report.frames_drawn, report.frames + 1);
    EXPECT_EQ(memory.BlockWriteCount(), report.frames_drawn);
    ASSERT_EQ(control.handovers.size(), report.frames);
    for (std::size_t i = 0; i < control.handovers.size(); ++i) {
      const auto& h = control.handovers[i];
      SCOPED_TRACE(testing::Message() << "frame " << h.frame);
      EXPECT_EQ(h.frame, i + 1);
      EXPECT_EQ(h.buffer, kAddress + i % count * kPitch * 360);
      EXPECT_EQ(h.code, h.frame);
      if (i > 0) {
        EXPECT_EQ(h.previous_code, h.frame - 1);
      }
    }
  }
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
