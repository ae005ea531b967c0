/*
 * Answers the host driver interface from values a test has queued or set, and keeps a log of the
 * calls made. Each driver or Xenos call first goes through Enter, which records it under mutex_
 * and may hold it there; the method then takes the lock again, works out its answer and, where
 * there is one to log, writes it into the entry by position. One condition variable serves
 * recorded calls, queued vblanks and blocking alike, so waits test a predicate and wake-ups go to
 * all waiters.
 */
#include "hostsim/scripted_driver.h"

#include <utility>

namespace vek::hostsim {
namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The switch has no default, so a compiler can warn when a new enumerator lacks a name; "unknown"
// is reached only by a value outside the enumeration.
std::string_view DriverCallName(DriverCall call) {
  switch (call) {
    case DriverCall::kShutdown:
      return "Shutdown";
    case DriverCall::kGetXenosControl:
      return "GetXenosControl";
    case DriverCall::kStart:
      return "Start";
    case DriverCall::kInitializeDisplay:
      return "InitializeDisplay";
    case DriverCall::kReleaseDisplay:
      return "ReleaseDisplay";
    case DriverCall::kWaitForVblank:
      return "WaitForVblank";
    case DriverCall::kApplyRequest:
      return "ApplyRequest";
    case DriverCall::kHasFrame:
      return "HasFrame";
    case DriverCall::kPresent:
      return "Present";
    case DriverCall::kInitializeRingBuffer:
      return "InitializeRingBuffer";
    case DriverCall::kEnableRingBufferRPtrWriteBack:
      return "EnableRingBufferRPtrWriteBack";
    case DriverCall::kReadRegister:
      return "ReadRegister";
    case DriverCall::kWriteRegister:
      return "WriteRegister";
    case DriverCall::kMark:
      return "Mark";
  }
  return "unknown";
}

ScriptedDriver::ScriptedDriver() : ScriptedDriver(Options{}) {}

ScriptedDriver::ScriptedDriver(Options options) : options_(options) {
  log_.reserve(options_.log_capacity);
}

ScriptedDriver::~ScriptedDriver() = default;

void ScriptedDriver::QueueVblank(VblankInfo info) {
  {
    std::lock_guard lock(mutex_);
    vblanks_.push_back(info);
  }
  // Wakes a WaitForVblank that is already in its empty wait, so it can take this answer before
  // that wait runs out.
  changed_.notify_all();
}

void ScriptedDriver::SetVblankSource(VblankSource source) {
  // Declared before the lock and so destroyed after it is released: the old callback's captures
  // may run destructors that call back into the driver, which would deadlock on the held mutex.
  VblankSource old;
  std::lock_guard lock(mutex_);
  old = std::exchange(vblank_source_, std::move(source));
}

void ScriptedDriver::QueueHasFrame(bool ready) {
  std::lock_guard lock(mutex_);
  frames_.push_back(ready);
}

void ScriptedDriver::SetHasFrame(bool ready) {
  std::lock_guard lock(mutex_);
  has_frame_ = ready;
}

void ScriptedDriver::SetStartResult(Result<> result) {
  std::lock_guard lock(mutex_);
  start_result_ = std::move(result);
}

void ScriptedDriver::SetInitializeDisplayResult(Result<> result) {
  std::lock_guard lock(mutex_);
  initialize_display_result_ = std::move(result);
}

// Sets the word without a log entry, unlike a WriteRegister made through the Xenos interface.
void ScriptedDriver::SetRegister(std::uint32_t index, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  registers_[index] = value;
}

std::uint32_t ScriptedDriver::Register(std::uint32_t index) const {
  std::lock_guard lock(mutex_);
  const auto found = registers_.find(index);
  return found == registers_.end() ? 0 : found->second;
}

void ScriptedDriver::BlockNext(DriverCall call) {
  std::lock_guard lock(mutex_);
  armed_ = call;
}

bool ScriptedDriver::WaitUntilBlocked(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return holding_; });
}

void ScriptedDriver::Release() {
  {
    std::lock_guard lock(mutex_);
    // An arming made while another call is being held is dropped here too, so arm the next call
    // after Release.
    armed_.reset();
    holding_ = false;
  }
  changed_.notify_all();
}

// Passing through Enter means a mark can itself be armed and held with BlockNext.
void ScriptedDriver::Mark(std::uint32_t tag) { Enter(DriverCall::kMark, tag); }

std::vector<DriverCallRecord> ScriptedDriver::Calls() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<DriverCallRecord> ScriptedDriver::CallsOf(DriverCall call) const {
  std::vector<DriverCallRecord> calls;
  std::lock_guard lock(mutex_);
  for (const DriverCallRecord& record : log_) {
    if (record.call == call) calls.push_back(record);
  }
  return calls;
}

std::size_t ScriptedDriver::Count(DriverCall call) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<std::size_t>(call)];
}

bool ScriptedDriver::WaitForCount(DriverCall call, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts run from construction and are never reset. To wait for 5 further calls when Count gives
  // 3, pass 8.
  return changed_.wait_for(lock, timeout,
                           [&] { return counts_[static_cast<std::size_t>(call)] >= count; });
}

std::size_t ScriptedDriver::RecordLocked(DriverCall call, std::uint32_t arg0, std::uint32_t arg1) {
  // Tested before the append, so a full log never reallocates. With a capacity of 2, the third
  // call finds size 2, raises its count and gets kUnlogged.
  if (options_.log_only_capacity && log_.size() >= options_.log_capacity) {
    ++counts_[static_cast<std::size_t>(call)];
    return kUnlogged;
  }
  DriverCallRecord& record = log_.emplace_back();
  record.call = call;
  record.time = Now();
  record.thread = std::this_thread::get_id();
  record.args = {arg0, arg1};
  ++counts_[static_cast<std::size_t>(call)];
  // A position rather than a reference, since a later append may move the entries; the log never
  // shrinks, so the position stays good after the lock is dropped.
  return log_.size() - 1;
}

DriverCallRecord& ScriptedDriver::EntryLocked(std::size_t entry) {
  // The scratch record lets callers store results without asking whether the call was logged. The
  // reference may be used only while the lock is held.
  return entry == kUnlogged ? unlogged_ : log_[entry];
}

std::size_t ScriptedDriver::Enter(DriverCall call, std::uint32_t arg0, std::uint32_t arg1) {
  std::unique_lock lock(mutex_);
  const std::size_t entry = RecordLocked(call, arg0, arg1);
  if (armed_ == call) {
    // Disarmed before waiting, so exactly one call is caught and later ones of the same kind pass
    // through. The wait gives up the mutex, which lets other threads script the driver, read the
    // log and call Release.
    armed_.reset();
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  } else {
    changed_.notify_all();
  }
  return entry;
}

Result<> ScriptedDriver::Shutdown() {
  Enter(DriverCall::kShutdown);
  return {};
}

IXenosControl* ScriptedDriver::GetXenosControl() {
  Enter(DriverCall::kGetXenosControl);
  return options_.with_xenos ? &xenos_ : nullptr;
}

Result<> ScriptedDriver::Start(const PresentationSurface&) {
  Enter(DriverCall::kStart);
  // Read after Enter returns, so a test holding Start can still choose its result before releasing
  // it.
  std::lock_guard lock(mutex_);
  return start_result_;
}

Result<> ScriptedDriver::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                           std::uint32_t frontbuffer_address,
                                           std::uint32_t frontbuffer_pitch) {
  const std::size_t entry =
      Enter(DriverCall::kInitializeDisplay, frontbuffer_address, frontbuffer_pitch);
  std::lock_guard lock(mutex_);
  // Filled in after any hold: a log read while this call is held shows the two words but still the
  // default mode and a null memory.
  EntryLocked(entry).mode = mode;
  EntryLocked(entry).memory = memory;
  return initialize_display_result_;
}

void ScriptedDriver::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  Enter(DriverCall::kReleaseDisplay, frontbuffer_address);
}

VblankInfo ScriptedDriver::WaitForVblank(std::uint32_t timeout) {
  const std::size_t entry = Enter(DriverCall::kWaitForVblank, timeout);
  std::optional<VblankInfo> answer;
  VblankSource source;
  {
    std::lock_guard lock(mutex_);
    if (!vblanks_.empty()) {
      answer = vblanks_.front();
      vblanks_.pop_front();
    } else if (vblank_source_) {
      // Called outside the lock, so that a source may script the driver; a copy keeps it alive
      // should the test replace it meanwhile.
      source = vblank_source_;
    }
  }
  // `timeout` is only logged and handed to the source; the driver's own wait below lasts
  // options_.empty_wait.
  if (!answer && source) answer = source(timeout);
  std::unique_lock lock(mutex_);
  if (!answer) {
    // The predicate is tested before sleeping, so an answer the source queued while returning
    // std::nullopt is taken at once. With several waiters, each queued answer goes to one of them,
    // as it is popped under the same lock.
    changed_.wait_for(lock, options_.empty_wait, [&] { return !vblanks_.empty(); });
    if (!vblanks_.empty()) {
      answer = vblanks_.front();
      vblanks_.pop_front();
    }
  }
  const VblankInfo info = answer.value_or(VblankInfo{});
  EntryLocked(entry).vblank = info;
  EntryLocked(entry).result = info.signalled;
  return info;
}

Result<> ScriptedDriver::ApplyRequest(std::uint32_t first, std::uint32_t second) {
  Enter(DriverCall::kApplyRequest, first, second);
  return {};
}

bool ScriptedDriver::HasFrame() {
  const std::size_t entry = Enter(DriverCall::kHasFrame);
  std::lock_guard lock(mutex_);
  // The queue overrides the standing answer without changing it: with false, false queued and a
  // standing true, three calls give false, false, true.
  bool ready = has_frame_;
  if (!frames_.empty()) {
    ready = frames_.front();
    frames_.pop_front();
  }
  EntryLocked(entry).result = ready ? 1 : 0;
  return ready;
}

// Leaves the HasFrame script alone, so a standing true stays true after a present.
Result<> ScriptedDriver::Present() {
  Enter(DriverCall::kPresent);
  return {};
}

void ScriptedDriver::Xenos::InitializeRingBuffer(std::uint32_t ring_address,
                                                 std::uint32_t size_log2) {
  driver_.Enter(DriverCall::kInitializeRingBuffer, ring_address, size_log2);
}

void ScriptedDriver::Xenos::EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                                          std::uint32_t block_size_log2) {
  driver_.Enter(DriverCall::kEnableRingBufferRPtrWriteBack, address, block_size_log2);
}

std::uint32_t ScriptedDriver::Xenos::ReadRegister(std::uint32_t index) {
  const std::size_t entry = driver_.Enter(DriverCall::kReadRegister, index);
  std::lock_guard lock(driver_.mutex_);
  const auto found = driver_.registers_.find(index);
  const std::uint32_t value = found == driver_.registers_.end() ? 0 : found->second;
  driver_.EntryLocked(entry).result = value;
  return value;
}

void ScriptedDriver::Xenos::WriteRegister(std::uint32_t index, std::uint32_t value) {
  driver_.Enter(DriverCall::kWriteRegister, index, value);
  std::lock_guard lock(driver_.mutex_);
  // Stored only after the call is logged and any hold has ended, so Register gives the old value
  // while a WriteRegister is held.
  driver_.registers_[index] = value;
}

}  // namespace vek::hostsim
