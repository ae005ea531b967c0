/*
 * Simulates a graphics driver from the steady clock alone: vblanks and finished frames are worked
 * out when a call comes in, by AdvanceLocked, not by a thread of their own. SimulatedDriver only
 * forwards to a shared SimulatedGpu, which the host can keep to read records after the driver is
 * gone. Typical flow is WaitForVblank, HasFrame, Present, where the wait leaves behind the vblank
 * time that Present then records. sim_mutex_ guards time and frames, display_mutex_ the guest
 * memory accessor and write-back; the two are never held together.
 */
#include "hostsim/simulated_driver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "host/format.h"
#include "host/platform.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerUs = 1'000;
// Vblank rates above this have no use and would flood the vblank clock.
constexpr double kMaxVblankHz = 100'000.0;
// Rates below this (a period beyond an hour) have no use either, and a period far beyond it does
// not fit in nanoseconds (it came out as 1 ns).
constexpr double kMinVblankHz = 1.0 / 3600.0;
// The longest frame time, pacing offset and present work: an hour, far beyond any use, and small
// enough that every time computed from them fits in nanoseconds.
constexpr double kMaxTimeMs = 3'600'000.0;
// The same hour as kMaxTimeMs; times kNsPerUs it is 3.6e12 ns, far below the 64-bit limit of about
// 9.2e18.
constexpr std::int64_t kMaxTimeUs = 3'600'000'000;

// Steady, so it never steps back: recorded times can be compared and subtracted even when the wall
// clock is changed.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Never wakes before the deadline: std::this_thread::sleep_until may, where the thread library
// sleeps in whole milliseconds rounded down (mingw-w64's).
void SleepUntil(std::int64_t deadline_ns) {
  const std::int64_t remaining_ns = deadline_ns - Now();
  if (remaining_ns <= 0) return;
  // Rounded up, so 1,500 ns becomes a sleep of 2 us: waking slightly late is fine, waking early is
  // not.
  platform::SleepFor(
      std::chrono::ceil<std::chrono::microseconds>(std::chrono::nanoseconds(remaining_ns)));
}

// Lets the constructor validate within its initializer list, where no Result can be returned: a
// bad config throws instead of giving an object.
const SimulatedDriverConfig& Checked(const SimulatedDriverConfig& config) {
  if (Result<> valid = ValidateConfig(config); !valid) {
    throw std::invalid_argument(valid.error().message);
  }
  return config;
}

}  // namespace

// The first value out of range decides the message; later ones are not looked at.
Result<> ValidateConfig(const SimulatedDriverConfig& config) {
  const auto refuse = [](std::string message) {
    return MakeError(kErrorKindInvalidArgument, "simulated driver: " + std::move(message));
  };
  // Written as "not within" rather than "below or above" because NaN fails every comparison: this
  // form refuses it, the other would let it through. The two checks below do the same.
  if (!(config.vblank_hz >= kMinVblankHz && config.vblank_hz <= kMaxVblankHz)) {
    return refuse(
        Format("vblank rate {} Hz is not within 1/3600 .. {} Hz (one vblank an hour at "
               "the slowest)",
               config.vblank_hz, kMaxVblankHz));
  }
  // Zero is refused here but allowed for the jitter, which may be absent.
  if (!(config.frame_mean_ms > 0.0 && config.frame_mean_ms <= kMaxTimeMs)) {
    return refuse(
        Format("mean frame time {} ms is not within 0 .. {} ms", config.frame_mean_ms, kMaxTimeMs));
  }
  if (!(config.frame_jitter_ms >= 0.0 && config.frame_jitter_ms <= kMaxTimeMs)) {
    return refuse(
        Format("frame jitter {} ms is not within 0 .. {} ms", config.frame_jitter_ms, kMaxTimeMs));
  }
  if (config.pacing_offset_us < 0 || config.pacing_offset_us > kMaxTimeUs) {
    return refuse(Format("pacing offset {} us is not within 0 .. {} us", config.pacing_offset_us,
                         kMaxTimeUs));
  }
  if (config.present_work_us < 0 || config.present_work_us > kMaxTimeUs) {
    return refuse(
        Format("present work {} us is not within 0 .. {} us", config.present_work_us, kMaxTimeUs));
  }
  return {};
}

// ---- SimulatedGpu -------------------------------------------------------------------------------

SimulatedGpu::SimulatedGpu(SimulatedDriverConfig config)
    : config_(Checked(config)),
      clock_(config_.vblank_hz, Now()),
      self_timed_(config_.frame_mean_ms, config_.frame_jitter_ms, config_.seed, clock_.origin_ns()),
      trace_(config_.trace),
      presents_(config_.present_capacity),
      replaced_(config_.present_capacity) {
  // Saves the first 1024 recorded calls from allocating; the list grows beyond that.
  calls_.reserve(1024);
}

SimulatedGpu::~SimulatedGpu() = default;

// Caller holds sim_mutex_. `at` is the frame's finishing time, which may lie before the current
// time when AdvanceLocked is catching up.
void SimulatedGpu::FinishFrameLocked(std::int64_t at, std::uint32_t frontbuffer_address) {
  // Finish gives back a frame only when the new one pushes out one that was not presented; `at` is
  // then also the moment of its replacement.
  if (const std::optional<FrameLedger::Frame> replaced = frames_.Finish(at, frontbuffer_address)) {
    replaced_.Append(ReplacedFrameRecord{replaced->number, replaced->done_ns, at});
  }
  frame_since_vblank_ = true;
}

// Caller holds sim_mutex_. Replays, in time order, every vblank and self-timed frame up to `now`
// that has not been handled yet. A `now` older than one already handled changes nothing, so
// callers may read the clock before they take the lock.
void SimulatedGpu::AdvanceLocked(std::int64_t now) {
  const bool self_timed = config_.frames == FrameSource::kSelfTimed;
  for (;;) {
    const std::int64_t next_vblank = clock_.Time(vblanks_passed_ + 1);
    // A frame done exactly at a vblank belongs to the period that vblank ends.
    if (self_timed && self_timed_.next_done_ns() <= now &&
        self_timed_.next_done_ns() <= next_vblank) {
      // Example with vblanks every 10 ms, the next at 10, frames done at 10 and 27, and `now` at
      // 25: the frame at 10 is finished first, vblank 10 then finds it, and vblank 20 counts as
      // one without a frame. Vblank 30 and the frame at 27 wait for a later call.
      FinishFrameLocked(self_timed_.next_done_ns());
      self_timed_.Advance();
      continue;
    }
    if (next_vblank > now) break;
    if (!frame_since_vblank_) ++counters_.vblanks_without_frame;
    frame_since_vblank_ = false;
    ++vblanks_passed_;
    // Traced at its scheduled time, however late the call that noticed it.
    trace_.RecordVblank(next_vblank);
  }
}

// Callers hold no other lock here. They read the clock before this lock is taken, so entries from
// concurrent calls may be slightly out of time order.
void SimulatedGpu::RecordCall(SimulatedCallRecord record) {
  std::lock_guard lock(calls_mutex_);
  calls_.push_back(record);
}

Result<> SimulatedGpu::Start(const PresentationSurface& /*surface*/) {
  RecordCall({.call = SimulatedCall::kStart, .time_ns = Now()});
  // A refused start is still in the call list, but leaves started_ as it was.
  if (config_.start_error) return std::unexpected(*config_.start_error);
  std::lock_guard lock(sim_mutex_);
  // Only reported by Started: vblanks and frames run from construction on, whether or not the
  // driver was started.
  started_ = true;
  return {};
}

Result<> SimulatedGpu::Shutdown() {
  RecordCall({.call = SimulatedCall::kShutdown, .time_ns = Now()});
  std::lock_guard lock(sim_mutex_);
  started_ = false;
  return {};
}

Result<> SimulatedGpu::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                         std::uint32_t frontbuffer_address,
                                         std::uint32_t frontbuffer_pitch) {
  RecordCall({.call = SimulatedCall::kInitializeDisplay,
              .time_ns = Now(),
              .first = frontbuffer_address,
              .second = frontbuffer_pitch,
              .mode = mode,
              .memory = memory});
  // Guest threads use the accessor in WriteRegister under this same lock. A null accessor leaves
  // write-back off.
  std::lock_guard lock(display_mutex_);
  memory_ = memory;
  return {};
}

void SimulatedGpu::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  RecordCall(
      {.call = SimulatedCall::kReleaseDisplay, .time_ns = Now(), .first = frontbuffer_address});
  // Taken after any write-back in flight, so the accessor is not used once this returns.
  std::lock_guard lock(display_mutex_);
  memory_ = nullptr;
}

// Recorded only; no ring is read, so the guest's commands have no effect here.
void SimulatedGpu::InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) {
  RecordCall({.call = SimulatedCall::kInitializeRingBuffer,
              .time_ns = Now(),
              .first = ring_address,
              .second = size_log2});
}

void SimulatedGpu::EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                                 std::uint32_t block_size_log2) {
  RecordCall({.call = SimulatedCall::kEnableRingBufferRPtrWriteBack,
              .time_ns = Now(),
              .first = address,
              .second = block_size_log2});
  std::lock_guard lock(display_mutex_);
  // Kept as the guest gave it and masked at each write. Zero turns write-back off.
  writeback_address_ = address;
}

std::uint32_t SimulatedGpu::ReadRegister(std::uint32_t index) { return registers_.Read(index); }

void SimulatedGpu::WriteRegister(std::uint32_t index, std::uint32_t value) {
  // An index out of range ends here, before any side effect. Otherwise the word is stored first,
  // so it reads back even if the write to guest memory fails.
  if (!registers_.Write(index, value)) return;
  if (index == kRingReadPointerRegister) {
    // The command processor reports its read pointer back into guest memory, at the physical
    // address the guest enabled write-back with.
    std::lock_guard lock(display_mutex_);
    if (memory_ == nullptr || writeback_address_ == 0) return;
    // The mask drops the top three bits: 0xA0001234 is written at 0x00001234. The lock stays held
    // through the write, which is what makes ReleaseDisplay wait for it.
    if (Result<> written = memory_->Write32(writeback_address_ & kGuestPhysicalMask, value)) {
      ++write_backs_;
    } else {
      // The guest is not told; the host sees the count and the most recent error only.
      ++write_back_failures_;
      last_write_back_error_ = std::move(written.error());
    }
  } else if (index == kFrameDoneRegister) {
    SubmitFrame();
  }
}

void SimulatedGpu::SubmitFrame() {
  // With another frame source the frame-done write is just a stored register word.
  if (config_.frames != FrameSource::kSubmitted) return;
  // Written by the same guest thread before its frame-done write.
  const std::uint32_t frontbuffer = registers_.Read(kFrontBufferAddressRegister);
  // The clock is read under the lock, so frames submitted by several threads finish in time order.
  std::lock_guard lock(sim_mutex_);
  const std::int64_t now = Now();
  // Vblanks already past must be settled before the frame is added, or it would count for a period
  // that had ended. With vblanks at 20 and 30 ms and a submit at 25, vblank 20 is closed first and
  // the frame belongs to vblank 30.
  AdvanceLocked(now);
  FinishFrameLocked(now, frontbuffer);
}

// Answers once for all vblanks since the last signalled answer, and at once if there are any. The
// reported count is shared, so of several waiting threads only one gets a given vblank.
VblankInfo SimulatedGpu::WaitForVblank(std::uint32_t timeout_ms) {
  const std::int64_t begin = Now();
  // Widened before multiplying: the largest 32-bit timeout is about 4.3e15 ns, which would
  // overflow 32 bits. A timeout of 0 makes this a poll, since the first pass already meets the
  // deadline.
  const std::int64_t deadline = begin + static_cast<std::int64_t>(timeout_ms) * kNsPerMs;
  VblankInfo info;
  std::unique_lock lock(sim_mutex_);
  ++counters_.waits;
  for (std::int64_t now = begin;; now = Now()) {
    AdvanceLocked(now);
    if (vblanks_passed_ > vblanks_reported_) {
      // Missed vblanks are not queued up: with 5 reported and 8 passed, this one answer covers 6
      // to 8.
      vblanks_reported_ = vblanks_passed_;
      const std::int64_t vblank = clock_.Time(vblanks_passed_);
      // A frame still waiting from before follows an earlier vblank; one finished since follows
      // this one.
      std::int64_t follows = vblank;
      // With vblanks at 20, 40 and 60 ms, a frame done at 25 and the answer given at 60, the time
      // reported is 40. For a frame done at 65 and noticed at 66, the minimum keeps 60 instead of
      // the coming vblank at 80.
      if (frames_.Ready()) follows = std::min(vblank, clock_.AtOrAfter(frames_.Latest().done_ns));
      reported_vblank_time_ = follows;
      info = VblankInfo{1, follows, clock_.period_ns()};
      break;
    }
    // Tested after the vblank check, so a vblank falling right on the deadline is still signalled.
    if (now >= deadline) {
      ++counters_.wait_timeouts;
      // Forgets the earlier vblank, so a present after a timeout is recorded without a vblank or
      // target time.
      reported_vblank_time_ = 0;
      info = VblankInfo{0, 0, 0};
      break;
    }
    const std::int64_t next_vblank = clock_.Time(vblanks_passed_ + 1);
    // Sleep unlocked: guest threads submit frames and the host reads counters meanwhile.
    lock.unlock();
    // Whichever comes first. The state may have moved on during the sleep, so the loop reads the
    // clock and advances again before deciding.
    SleepUntil(std::min(next_vblank, deadline));
    lock.lock();
  }
  lock.unlock();
  trace_.RecordCall(TraceKind::kWaitForVblank, begin, Now());
  return info;
}

Result<> SimulatedGpu::ApplyRequest(std::uint32_t first, std::uint32_t second) {
  const std::int64_t begin = Now();
  RecordCall(
      {.call = SimulatedCall::kApplyRequest, .time_ns = begin, .first = first, .second = second});
  trace_.RecordCall(TraceKind::kApplyRequest, begin, Now());
  return {};
}

bool SimulatedGpu::HasFrame() {
  const std::int64_t begin = Now();
  bool has_frame = false;
  {
    std::lock_guard lock(sim_mutex_);
    ++counters_.has_frame_calls;
    // Without this, a self-timed frame finished since the last call would go unseen. Asking does
    // not take the frame; only a present does.
    AdvanceLocked(begin);
    has_frame = frames_.Ready();
  }
  trace_.RecordCall(TraceKind::kHasFrame, begin, Now());
  return has_frame;
}

Result<> SimulatedGpu::Present() {
  return PresentWith([this](const PresentedFrame&) -> Result<> {
    // The work is timed from here, not from the start of the present, so time spent waiting for
    // the lock comes on top of it.
    if (config_.present_work_us > 0) SleepUntil(Now() + config_.present_work_us * kNsPerUs);
    return {};
  });
}

// Takes the ready frame, runs `host_work` on it and records the present. The work is called even
// when no frame is ready, with a default PresentedFrame, so `host_work` must not be empty.
Result<> SimulatedGpu::PresentWith(
    const std::function<Result<>(const PresentedFrame&)>& host_work) {
  const std::int64_t begin = Now();
  PresentRecord record;
  PresentedFrame taken;
  record.present_time = begin;
  {
    std::lock_guard lock(sim_mutex_);
    AdvanceLocked(begin);
    ++counters_.presents;
    // Taken before the work runs: if the work fails, the frame still counts as presented and the
    // present is still recorded, with the error handed to the caller.
    if (const std::optional<FrameLedger::Frame> frame = frames_.TakeReady()) {
      record.frame = frame->number;
      record.frame_done_time = frame->done_ns;
      taken = {frame->number, frame->frontbuffer_address};
    }
    record.vblank_time = reported_vblank_time_;
    if (record.vblank_time != 0) {
      // A vblank at 100,000,000 ns with an offset of 2,000 us gives a target of 102,000,000 ns.
      record.target_time = record.vblank_time + config_.pacing_offset_us * kNsPerUs;
      record.vblank_index = clock_.Index(record.vblank_time);
    }
  }
  // Unlocked: guest threads finish frames and the host reads counters while the work runs.
  Result<> done = host_work(taken);
  const std::int64_t end = Now();
  record.duration_ns = end - begin;
  presents_.Append(record);
  trace_.RecordCall(TraceKind::kPresent, begin, end);
  return done;
}

// Called from the driver's destructor. The records stay readable for as long as someone holds this
// object.
void SimulatedGpu::DriverDestroyed() {
  std::lock_guard lock(sim_mutex_);
  driver_alive_ = false;
  started_ = false;
}

void SimulatedGpu::SetTracing(bool on) { trace_.SetOn(on); }

bool SimulatedGpu::Tracing() const { return trace_.On(); }

std::size_t SimulatedGpu::PresentCount() const { return presents_.Size(); }

// Passing an earlier PresentCount as `from` gives just the presents since then.
std::vector<PresentRecord> SimulatedGpu::Presents(std::size_t from) const {
  return presents_.Read(from);
}

std::vector<ReplacedFrameRecord> SimulatedGpu::ReplacedFrames() const { return replaced_.Read(0); }

std::size_t SimulatedGpu::TraceCount() const { return trace_.Size(); }

std::vector<TraceEvent> SimulatedGpu::Trace(std::size_t from) const { return trace_.Read(from); }

std::vector<SimulatedCallRecord> SimulatedGpu::Calls() const {
  std::lock_guard lock(calls_mutex_);
  return calls_;
}

std::size_t SimulatedGpu::CountCalls(SimulatedCall call) const {
  std::lock_guard lock(calls_mutex_);
  return static_cast<std::size_t>(std::ranges::count(calls_, call, &SimulatedCallRecord::call));
}

SimulatedGpuCounters SimulatedGpu::Counters() {
  SimulatedGpuCounters counters;
  {
    std::lock_guard lock(sim_mutex_);
    // Brings the simulation up to date, so vblanks that nobody waited for are counted too; this is
    // why the method is not const.
    AdvanceLocked(Now());
    counters = counters_;
    counters.vblanks = vblanks_passed_;
    counters.frames_done = frames_.done();
    counters.frames_presented = frames_.presented();
    counters.frames_dropped = frames_.dropped();
    counters.frame_ready = frames_.Ready();
  }
  // Taken after the other lock is released, so the write-back counts may be slightly newer than
  // the rest.
  std::lock_guard lock(display_mutex_);
  counters.write_backs = write_backs_;
  counters.write_back_failures = write_back_failures_;
  return counters;
}

std::optional<Error> SimulatedGpu::LastWriteBackError() const {
  std::lock_guard lock(display_mutex_);
  return last_write_back_error_;
}

bool SimulatedGpu::Started() const {
  std::lock_guard lock(sim_mutex_);
  return started_;
}

bool SimulatedGpu::DriverAlive() const {
  std::lock_guard lock(sim_mutex_);
  return driver_alive_;
}

// ---- SimulatedDriver ----------------------------------------------------------------------------

SimulatedDriver::SimulatedDriver(SimulatedDriverConfig config)
    : gpu_(std::make_shared<SimulatedGpu>(std::move(config))) {}

SimulatedDriver::SimulatedDriver(std::shared_ptr<SimulatedGpu> gpu) : gpu_(std::move(gpu)) {
  // Refused here because every method, the destructor included, uses gpu_ unchecked; the
  // destructor does not run when the constructor throws.
  if (gpu_ == nullptr) throw std::invalid_argument("simulated driver: no simulated GPU given");
}

SimulatedDriver::~SimulatedDriver() { gpu_->DriverDestroyed(); }

Result<> SimulatedDriver::Shutdown() { return gpu_->Shutdown(); }

IXenosControl* SimulatedDriver::GetXenosControl() {
  // The GPU object is itself the Xenos interface. The pointer carries no ownership and is good
  // only while someone holds the GPU.
  return gpu_->config().xenos ? gpu_.get() : nullptr;
}

Result<> SimulatedDriver::Start(const PresentationSurface& surface) { return gpu_->Start(surface); }

Result<> SimulatedDriver::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                            std::uint32_t frontbuffer_address,
                                            std::uint32_t frontbuffer_pitch) {
  return gpu_->InitializeDisplay(mode, memory, frontbuffer_address, frontbuffer_pitch);
}

void SimulatedDriver::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  gpu_->ReleaseDisplay(frontbuffer_address);
}

VblankInfo SimulatedDriver::WaitForVblank(std::uint32_t timeout_ms) {
  return gpu_->WaitForVblank(timeout_ms);
}

Result<> SimulatedDriver::ApplyRequest(std::uint32_t first, std::uint32_t second) {
  return gpu_->ApplyRequest(first, second);
}

bool SimulatedDriver::HasFrame() { return gpu_->HasFrame(); }

Result<> SimulatedDriver::Present() { return gpu_->Present(); }

// ---- SimulatedDriverFactory ---------------------------------------------------------------------

std::shared_ptr<SimulatedDriverFactory> SimulatedDriverFactory::Register(
    DriverRegistry& registry, std::string name, SimulatedDriverConfig config) {
  auto factory = std::make_shared<SimulatedDriverFactory>(std::move(config));
  // The registered function shares ownership of the factory, so creation keeps working after the
  // caller drops the returned pointer.
  registry.Add(DriverType::kGraphics, std::move(name),
               [factory](IDriverContext&) { return factory->Make(); });
  return factory;
}

SimulatedDriverFactory::SimulatedDriverFactory(SimulatedDriverConfig config)
    : config_(std::move(config)) {}

// Affects later Make calls only, as each GPU has its own copy. A bad config is accepted here and
// refused by Make.
void SimulatedDriverFactory::SetConfig(SimulatedDriverConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

// Every Make fails with this error until it is set to nullopt.
void SimulatedDriverFactory::SetError(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

Result<std::unique_ptr<IDriver>> SimulatedDriverFactory::Make() {
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  // Checked ahead of construction so that a bad config comes back as an error, not as the
  // exception SimulatedGpu would throw.
  if (Result<> valid = ValidateConfig(config_); !valid) return std::unexpected(valid.error());
  auto gpu = std::make_shared<SimulatedGpu>(config_);
  // The factory's own reference keeps each GPU and its records alive after its driver is
  // destroyed, until the factory goes too. It is copied here before the next line moves `gpu`
  // away.
  made_.push_back(gpu);
  return std::make_unique<SimulatedDriver>(std::move(gpu));
}

std::vector<std::shared_ptr<SimulatedGpu>> SimulatedDriverFactory::Made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::size_t SimulatedDriverFactory::MadeCount() const {
  std::lock_guard lock(mutex_);
  return made_.size();
}

// Null until a Make has succeeded; failed ones add nothing to the list.
std::shared_ptr<SimulatedGpu> SimulatedDriverFactory::Latest() const {
  std::lock_guard lock(mutex_);
  return made_.empty() ? nullptr : made_.back();
}

}  // namespace vek::hostsim
