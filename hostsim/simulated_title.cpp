/*
 * Plays a guest title against a graphics control on one thread of its own. After setting up the
 * display, ring and write-back, the thread loops: it polls registers, may paint a frame into guest
 * memory, sleeps out a random work time, advances the ring read pointer, hands the frame over and
 * sleeps to the next vblank. Results go into report_ and frames_ under mutex_, which is never held
 * during a call into the control, so other threads can copy them while the title runs.
 */
#include "hostsim/simulated_title.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/register_file.h"

namespace vek::hostsim {
namespace {

// The first word of every request the title posts: "a frame's request", with the frame index as
// the second word.
constexpr std::uint32_t kFrameRequest = 1;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The longest vblank period and frame time or jitter: an hour, far beyond any use, and small
// enough that every deadline computed from them fits in nanoseconds.
constexpr std::int64_t kMaxPeriodNs = 3'600'000'000'000;
constexpr double kMaxTimeMs = 3'600'000.0;

void Validate(const SimulatedTitleConfig& c) {
  if (!(c.vblank_period_ns > 0 && c.vblank_period_ns <= kMaxPeriodNs)) {
    throw std::invalid_argument(
        "the simulated title needs a vblank period above 0 and at most an hour");
  }
  // Written as a negated range so that NaN, which fails every comparison, is rejected too.
  if (!(c.frame_mean_ms >= 0.0 && c.frame_mean_ms <= kMaxTimeMs)) {
    throw std::invalid_argument("the simulated title needs a frame time of 0 ms to an hour");
  }
  if (!(c.frame_jitter_ms >= 0.0 && c.frame_jitter_ms <= kMaxTimeMs)) {
    throw std::invalid_argument("the simulated title needs a frame jitter of 0 ms to an hour");
  }
  // The lower bound keeps the ring at one 32-bit word or more, so the modulo in AdvanceReadPointer
  // never divides by zero; the upper one keeps the shift within 32 bits.
  if (c.ring_size_log2 < 2 || c.ring_size_log2 > 31) {
    throw std::invalid_argument("the simulated title needs a ring of 4 bytes to 2 GiB");
  }
  if (c.frontbuffer_count < 2 || c.frontbuffer_count > 16) {
    throw std::invalid_argument("the simulated title needs 2 to 16 front buffers");
  }
  if (c.draw_frames && c.frontbuffer_pitch / 4 < c.display.width) {
    throw std::invalid_argument(
        "the simulated title needs a front buffer pitch of at least 4 bytes a pixel to draw");
  }
}

}  // namespace

// Buffers are used in rotation and index counts from 1; 0 would wrap around. With 2 buffers of
// 5120 x 720 = 3686400 bytes, frame 2 lies 3686400 above the base and frame 3 is back at the base.
// The 64-bit result can exceed guest addresses, which DrawFrame checks.
std::uint64_t FrontBufferAddress(const SimulatedTitleConfig& config, std::uint64_t index) {
  const std::uint64_t bytes = std::uint64_t{config.frontbuffer_pitch} * config.display.height;
  return config.frontbuffer_address + (index - 1) % config.frontbuffer_count * bytes;
}

std::uint64_t FrontBuffersEnd(const SimulatedTitleConfig& config) {
  return config.frontbuffer_address + std::uint64_t{config.frontbuffer_pitch} *
                                          config.display.height * config.frontbuffer_count;
}

// The comma expression validates before the move, so a bad configuration throws out of the
// constructor.
SimulatedTitle::SimulatedTitle(gpu::IGraphicsControl& control, GuestMemory& memory,
                               SimulatedTitleConfig config)
    : control_(control), memory_(memory), config_((Validate(config), std::move(config))) {
  report_.writeback_guest_address = config_.writeback_address & kGuestPhysicalMask;
  if (config_.draw_frames) {
    painter_.emplace(config_.display.width, config_.display.height, config_.frontbuffer_pitch);
  }
}

SimulatedTitle::~SimulatedTitle() { Stop(); }

// Does nothing until Stop has joined the previous thread, even if that thread has already ended by
// itself. A restart counts frames from 1 again but keeps the earlier report and frames.
void SimulatedTitle::Start() {
  if (thread_.joinable()) {
    return;
  }
  thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

// Returns once Run has finished. It must not be called from on_frame_done, where the guest thread
// would be joining itself.
void SimulatedTitle::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  // The stop request wakes a sleeping guest thread through its stop token.
  thread_.request_stop();
  thread_.join();
}

SimulatedTitleReport SimulatedTitle::Report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

std::vector<TitleFrame> SimulatedTitle::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// The predicate is always false, so only the deadline or a stop request ends the wait, not a
// spurious wake-up. A past deadline returns at once; the result is false whenever a stop was
// requested, even if the deadline was reached.
bool SimulatedTitle::SleepUntil(std::int64_t deadline_ns, std::stop_token& stop) {
  const auto deadline =
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
  std::unique_lock lock(sleep_mutex_);
  sleep_cv_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

void SimulatedTitle::PollRegisters() {
  TitleRegisterAnswers a;
  a.gpu_id0 = control_.ReadRegister(kGpuIdRegister0);
  a.gpu_id1 = control_.ReadRegister(kGpuIdRegister1);
  a.display_height = control_.ReadRegister(kDisplayHeightRegister);
  a.display_status = control_.ReadRegister(kDisplayStatusRegister);
  a.display_size = control_.ReadRegister(kDisplaySizeRegister);
  std::lock_guard lock(mutex_);
  report_.answers = a;
  report_.register_reads += 5;
}

void SimulatedTitle::AdvanceReadPointer() {
  const std::uint32_t ring_bytes = std::uint32_t{1} << config_.ring_size_log2;
  std::uint32_t rptr;
  {
    std::lock_guard lock(mutex_);
    // Counted in 32-bit words, not bytes: in a 4096-byte ring (1024 words), advancing 256 bytes
    // from word 1000 gives 1064 % 1024 = 40.
    rptr = (report_.last_rptr + config_.ring_advance_bytes / 4) % (ring_bytes / 4);
  }
  control_.WriteRegister(kRingReadPointerRegister, rptr);
  // The write-back happens inside the write, so guest memory holds the value by now.
  const auto held = memory_.Read32(config_.writeback_address & kGuestPhysicalMask);
  std::lock_guard lock(mutex_);
  report_.rptr_writes += 1;
  report_.last_rptr = rptr;
  if (held && *held == rptr) {
    report_.writebacks_found += 1;
  }
}

bool SimulatedTitle::DrawFrame(std::uint64_t index) {
  {
    std::lock_guard lock(mutex_);
    // The first failure is final: later frames are not drawn and are handed over with address 0.
    if (report_.draw_error) return false;
  }
  // One block, into a buffer no present shows until this frame is handed over.
  const std::uint64_t address = FrontBufferAddress(config_, index);
  // The range check comes before the narrowing cast, which would otherwise wrap to a wrong guest
  // address.
  const Result<> written =
      address <= UINT32_MAX
          ? memory_.WriteBlock(static_cast<std::uint32_t>(address), painter_->Paint(index))
          : MakeError(kErrorKindOutOfRange,
                      Format("guest block 0x{:X} is outside guest memory", address));
  std::lock_guard lock(mutex_);
  if (written) {
    report_.frames_drawn += 1;
  } else {
    report_.draw_error = written.error();
  }
  return written.has_value();
}

void SimulatedTitle::Run(std::stop_token stop) {
  const std::int64_t origin = config_.vblank_origin_ns != 0 ? config_.vblank_origin_ns : NowNs();
  const std::int64_t period = config_.vblank_period_ns;
  std::mt19937_64 rng(config_.seed);
  std::uniform_real_distribution<double> frame_ms(config_.frame_mean_ms - config_.frame_jitter_ms,
                                                  config_.frame_mean_ms + config_.frame_jitter_ms);

  if (auto shown = control_.InitializeDisplay(
          config_.display, &memory_, config_.frontbuffer_address, config_.frontbuffer_pitch);
      !shown) {
    std::lock_guard lock(mutex_);
    report_.display_error = shown.error();
    return;
  }
  control_.InitializeRingBuffer(config_.ring_address, config_.ring_size_log2);
  control_.EnableRingBufferRPtrWriteBack(config_.writeback_address, config_.writeback_block_log2);

  for (std::uint64_t index = 1; !stop.stop_requested(); ++index) {
    // Taken before polling and painting, so both count towards the frame's work time instead of
    // adding to it.
    const std::int64_t start = NowNs();
    PollRegisters();
    const bool drawn = painter_ && DrawFrame(index);
    // Jitter above the mean can draw a negative time: mean 1 and jitter 3 give -2 to 4 ms, clamped
    // to 0.
    const double work_ms = std::max(0.0, frame_ms(rng));
    if (!SleepUntil(start + static_cast<std::int64_t>(work_ms * 1e6), stop)) {
      break;  // stopped mid-frame: the frame is dropped
    }
    AdvanceReadPointer();
    const std::int64_t handover = NowNs();
    // The flip: the frame's buffer (or, undrawn, the display's own), then the frame.
    control_.WriteRegister(kFrontBufferAddressRegister,
                           drawn ? static_cast<std::uint32_t>(FrontBufferAddress(config_, index))
                                 : 0u);
    control_.WriteRegister(kFrameDoneRegister, static_cast<std::uint32_t>(index));
    // Runs on the guest thread with mutex_ free, so it may call Report or Frames, though this
    // frame is not in them yet.
    if (config_.on_frame_done) {
      config_.on_frame_done();
    }
    const std::int64_t done = NowNs();
    bool post = config_.request_every_frames != 0 && index % config_.request_every_frames == 0;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(TitleFrame{index, start, done, handover});
      report_.frames = index;
      report_.requests_posted += post ? 1 : 0;
    }
    if (post) {
      control_.PostRequest(kFrameRequest, static_cast<std::uint32_t>(index));
    }
    // The next frame starts at the vblank this one follows, as a title that waits for its flip.
    const std::int64_t since = std::max<std::int64_t>(done - origin, 0);
    // Rounds up to a whole period: with a period of 100, a frame done 250 after the origin waits
    // until 300, and one done at exactly 300 goes on at once.
    const std::int64_t next_vblank = origin + (since + period - 1) / period * period;
    if (!SleepUntil(next_vblank, stop)) {
      break;
    }
  }
  // Reached after every stop, but not when InitializeDisplay failed.
  control_.ReleaseDisplay(config_.frontbuffer_address);
}

}  // namespace vek::hostsim
