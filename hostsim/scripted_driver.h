// A host graphics driver for tests, whose answers a test scripts and whose calls it watches.
//
// The test decides what WaitForVblank returns (a queue of answers, then a source callback, then an
// unsignalled answer after a short wait) and what HasFrame says (a queue, then a standing answer),
// sets the results of Start and InitializeDisplay, and may make one chosen call block until it
// releases it. Every call is recorded with its steady-clock time, its thread, its word arguments
// and its result, in a log the test can read or wait on ("wait until 5 presents"). With the Xenos
// interface on, the driver has its own register file, and its ring-buffer and register calls are
// logged too. The driver object's second base is IDriverPresentation, as a real driver's is.
//
// Every method may be called from any thread; the driver takes care of its own locking. The log is
// reserved up front (Options::log_capacity), so recording allocates nothing until it is full; a
// driver made with Options::log_only_capacity then only counts further calls, so that a loop
// driving it as fast as it can allocates nothing however long it runs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/driver.h"
#include "host/error.h"

namespace vek::hostsim {

// The calls the driver records; kMark is a test's own entry (ScriptedDriver::Mark).
enum class DriverCall : std::uint8_t {
  kShutdown,
  kGetXenosControl,
  kStart,
  kInitializeDisplay,
  kReleaseDisplay,
  kWaitForVblank,
  kApplyRequest,
  kHasFrame,
  kPresent,
  kInitializeRingBuffer,
  kEnableRingBufferRPtrWriteBack,
  kReadRegister,
  kWriteRegister,
  kMark,
};
inline constexpr std::size_t kDriverCallKinds = 14;

// "WaitForVblank", "Present", ...
std::string_view DriverCallName(DriverCall call);

// One recorded call.
struct DriverCallRecord {
  DriverCall call = DriverCall::kMark;
  std::int64_t time = 0;  // steady-clock nanoseconds when the call came in
  std::thread::id thread;
  // The call's word arguments in order: ApplyRequest (first, second), WriteRegister (index, value),
  // ReadRegister (index), WaitForVblank (timeout), InitializeDisplay (frontbuffer address, pitch),
  // ReleaseDisplay (frontbuffer address), the ring-buffer calls (their two words), Mark (tag).
  std::array<std::uint32_t, 2> args{};
  // HasFrame: 1 or 0; ReadRegister: the value returned; WaitForVblank: `signalled`.
  std::uint64_t result = 0;
  VblankInfo vblank{};             // WaitForVblank: the answer given
  DisplayMode mode{};              // InitializeDisplay: the mode passed
  IGuestMemory* memory = nullptr;  // InitializeDisplay: the accessor passed
};

class ScriptedDriver final : public IDriver, public IDriverPresentation {
 public:
  struct Options {
    bool with_xenos = true;  // GetXenosControl gives the driver's Xenos interface, else null
    std::size_t log_capacity = 1 << 14;  // log entries reserved up front
    // True: once the log holds log_capacity entries, later calls are counted (Count, WaitForCount)
    // but not logged. False: the log grows as needed.
    bool log_only_capacity = false;
    // How long WaitForVblank waits for an answer to be queued when it has none; then it returns an
    // unsignalled record (a timeout).
    std::chrono::microseconds empty_wait{1000};
  };
  // Answers WaitForVblank when the queue is empty; called outside the driver's lock on the caller's
  // thread. std::nullopt falls through to the empty wait.
  using VblankSource = std::function<std::optional<VblankInfo>(std::uint32_t timeout)>;

  ScriptedDriver();
  explicit ScriptedDriver(Options options);
  ~ScriptedDriver() override;

  // --- Scripting.
  // Queues the answer of a later WaitForVblank; answers are given in order, before the source.
  void QueueVblank(VblankInfo info);
  void SetVblankSource(VblankSource source);
  // Queues an answer of a later HasFrame, given before the standing answer (true at first).
  void QueueHasFrame(bool ready);
  void SetHasFrame(bool ready);
  void SetStartResult(Result<> result);
  void SetInitializeDisplayResult(Result<> result);
  // The Xenos register file: any 32-bit index; an index never written reads 0.
  void SetRegister(std::uint32_t index, std::uint32_t value);
  std::uint32_t Register(std::uint32_t index) const;

  // --- Blocking one call.
  // The next call of kind `call` blocks, after it is recorded and before it answers, until
  // Release. Arming again replaces an arming that has not caught a call yet.
  void BlockNext(DriverCall call);
  // [blocks up to `timeout`] True once the armed call is held.
  bool WaitUntilBlocked(std::chrono::milliseconds timeout);
  // Lets a held call go on, or disarms one not yet caught.
  void Release();

  // --- The call log.
  // Records a kMark entry with `tag`, so that a test's hook shows up between the driver's calls.
  void Mark(std::uint32_t tag);
  std::vector<DriverCallRecord> Calls() const;
  std::vector<DriverCallRecord> CallsOf(DriverCall call) const;
  std::size_t Count(DriverCall call) const;
  // [blocks up to `timeout`] True once at least `count` calls of kind `call` are recorded.
  bool WaitForCount(DriverCall call, std::size_t count, std::chrono::milliseconds timeout) const;

  // --- IDriver.
  Result<> Shutdown() override;
  IXenosControl* GetXenosControl() override;
  Result<> Start(const PresentationSurface& surface) override;
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                             std::uint32_t frontbuffer_address,
                             std::uint32_t frontbuffer_pitch) override;
  void ReleaseDisplay(std::uint32_t frontbuffer_address) override;
  VblankInfo WaitForVblank(std::uint32_t timeout) override;
  Result<> ApplyRequest(std::uint32_t first, std::uint32_t second) override;
  bool HasFrame() override;
  Result<> Present() override;

 private:
  class Xenos final : public IXenosControl {
   public:
    explicit Xenos(ScriptedDriver& driver) : driver_(driver) {}
    void InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) override;
    void EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                       std::uint32_t block_size_log2) override;
    std::uint32_t ReadRegister(std::uint32_t index) override;
    void WriteRegister(std::uint32_t index, std::uint32_t value) override;

   private:
    ScriptedDriver& driver_;
  };

  // What RecordLocked returns for a call counted but not logged.
  static constexpr std::size_t kUnlogged = static_cast<std::size_t>(-1);
  // Appends an entry and returns its position (kUnlogged past a full log with log_only_capacity);
  // the caller's lock is held.
  std::size_t RecordLocked(DriverCall call, std::uint32_t arg0, std::uint32_t arg1);
  // The entry RecordLocked returned: a log entry, or a scratch record for a call not logged.
  DriverCallRecord& EntryLocked(std::size_t entry);
  // Records a call and, if it is the armed one, holds it until Release.
  std::size_t Enter(DriverCall call, std::uint32_t arg0 = 0, std::uint32_t arg1 = 0);

  const Options options_;
  Xenos xenos_{*this};

  mutable std::mutex mutex_;                 // guards everything below
  mutable std::condition_variable changed_;  // a call recorded, an answer queued, a block moved
  std::vector<DriverCallRecord> log_;
  DriverCallRecord unlogged_;  // written for calls not logged, never read
  std::array<std::size_t, kDriverCallKinds> counts_{};
  std::deque<VblankInfo> vblanks_;
  VblankSource vblank_source_;
  std::deque<bool> frames_;
  bool has_frame_ = true;
  Result<> start_result_;
  Result<> initialize_display_result_;
  std::unordered_map<std::uint32_t, std::uint32_t> registers_;
  std::optional<DriverCall> armed_;  // the call to hold, until one is caught
  bool holding_ = false;             // a call is held
};

}  // namespace vek::hostsim
