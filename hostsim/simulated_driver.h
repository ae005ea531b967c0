// A simulated host graphics driver: a guest vblank clock, frames that finish on their own schedule
// or when a simulated title says so, an optional Xenos interface with its own register file, and a
// record of everything the graphics module asked of it, so that a host can measure the module's
// pacing from outside. The pieces live beside it: vblank_clock.h, frame_source.h, register_file.h,
// trace.h and present_records.h.
//
// The state lives in a SimulatedGpu shared by the driver object (which the module owns and
// destroys) and whoever made it, so records stay readable after the driver is gone.
//
// Time is the steady clock in nanoseconds. The vblank clock starts when the SimulatedGpu is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/frame_source.h"
#include "hostsim/present_records.h"
#include "hostsim/register_file.h"
#include "hostsim/trace.h"
#include "hostsim/vblank_clock.h"
#include "vekbase/driver_registry.h"

namespace vek::hostsim {

struct SimulatedDriverConfig {
  bool xenos = true;        // offers a Xenos interface through GetXenosControl
  double vblank_hz = 60.0;  // guest vblank rate, 1/3600 (one an hour) .. 100000
  FrameSource frames = FrameSource::kSelfTimed;
  double frame_mean_ms = 8.0;    // self-timed frame time, > 0
  double frame_jitter_ms = 1.0;  // each frame time is drawn uniformly within mean ± jitter, >= 0
  std::uint64_t seed = 1;        // of the frame-time generator
  // The pacing target of a present is the vblank it follows plus this; the host sets it equal to
  // the module's present_pacing_offset_us.
  std::int64_t pacing_offset_us = 5000;
  std::int64_t present_work_us = 0;    // time each Present spends, as a real present would, >= 0
  std::optional<Error> start_error{};  // Start gives this error instead of starting
  bool trace = false;                  // call tracing from the start (see SimulatedGpu::SetTracing)
  std::size_t present_capacity = std::size_t{1} << 14;  // present records reserved up front
};

// [any thread] Why a configuration cannot run (kErrorKindInvalidArgument), or success.
Result<> ValidateConfig(const SimulatedDriverConfig& config);

enum class SimulatedCall : std::uint8_t {
  kStart,
  kShutdown,
  kInitializeDisplay,              // first: front buffer address, second: pitch
  kReleaseDisplay,                 // first: front buffer address
  kApplyRequest,                   // first, second: the request's words
  kInitializeRingBuffer,           // first: ring address, second: log2 of its size
  kEnableRingBufferRPtrWriteBack,  // first: write-back address, second: log2 of the block size
};

struct SimulatedCallRecord {
  SimulatedCall call = SimulatedCall::kStart;
  std::int64_t time_ns = 0;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  DisplayMode mode{};              // kInitializeDisplay only
  IGuestMemory* memory = nullptr;  // kInitializeDisplay only
};

struct SimulatedGpuCounters {
  std::uint64_t vblanks = 0;  // guest vblanks that have passed
  std::uint64_t vblanks_without_frame =
      0;                          // of those, vblanks with no frame finished since the one before
  std::uint64_t frames_done = 0;  // frames finished
  std::uint64_t frames_presented = 0;
  std::uint64_t frames_dropped = 0;  // finished, then replaced by a newer one before a present
  // A finished frame waits for a present (what HasFrame would answer now). Read together with
  // the frame counts: frames_done == frames_presented + frames_dropped + (frame_ready ? 1 : 0).
  bool frame_ready = false;
  std::uint64_t waits = 0;          // WaitForVblank calls
  std::uint64_t wait_timeouts = 0;  // of those, unsignalled
  std::uint64_t has_frame_calls = 0;
  std::uint64_t presents = 0;     // Present calls, with or without a frame
  std::uint64_t write_backs = 0;  // read-pointer words written to guest memory
  std::uint64_t write_back_failures = 0;
};

class SimulatedDriver;

// The frame a present takes, as the host side of a present (a real driver's copy and swapchain
// present) is given it.
struct PresentedFrame {
  std::uint64_t number = 0;  // from 1; 0: no frame was ready, and the screen keeps what it shows
  // The guest address of the front buffer the title handed the frame over in (what it wrote to
  // kFrontBufferAddressRegister before the frame-done write); 0: the display's own front buffer.
  std::uint32_t frontbuffer_address = 0;
};

// The simulated hardware behind one driver object, and its records. Every public operation is
// safe from any thread; the driver's presentation calls come through SimulatedDriver.
class SimulatedGpu : public IXenosControl {
 public:
  // Throws std::invalid_argument with ValidateConfig's message for a configuration that cannot run.
  explicit SimulatedGpu(SimulatedDriverConfig config);
  ~SimulatedGpu() override;

  const SimulatedDriverConfig& config() const { return config_; }
  const VblankClock& clock() const { return clock_; }
  std::int64_t vblank_period_ns() const { return clock_.period_ns(); }
  std::int64_t clock_origin_ns() const { return clock_.origin_ns(); }

  // Xenos interface. [guest threads]
  void InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) override;
  void EnableRingBufferRPtrWriteBack(std::uint32_t address, std::uint32_t block_size_log2) override;
  // [guest threads, lock-free] Indexes above 0x3FFF read 0.
  std::uint32_t ReadRegister(std::uint32_t index) override;
  // [guest threads] Indexes above 0x3FFF are ignored. kRingReadPointerRegister also writes the
  // value to guest memory once write-back is enabled; kFrameDoneRegister finishes a frame when
  // frames are submitted.
  void WriteRegister(std::uint32_t index, std::uint32_t value) override;

  // [any thread] The title finished a frame now (submitted frames only; ignored when self-timed),
  // in the front buffer kFrontBufferAddressRegister names.
  void SubmitFrame();

  // [presentation thread] A present whose host side is `host_work` (a real driver's copy, scale and
  // swapchain present) in place of the configured present work: the frame ready now is taken and
  // handed to the work, which runs with no lock held and shows exactly that frame; the present is
  // recorded as Present records it, with the work's time in its duration. Gives the work's result.
  Result<> PresentWith(const std::function<Result<>(const PresentedFrame&)>& host_work);

  // [any thread] Call tracing on or off; while off, the presentation calls allocate nothing.
  void SetTracing(bool on);
  bool Tracing() const;

  // Records. [any thread; copies out, holding a lock only briefly]
  std::size_t PresentCount() const;
  std::vector<PresentRecord> Presents(std::size_t from = 0) const;
  // Every frame replaced before a present showed it; with Presents, the fate of every finished
  // frame: presented, replaced, or (the latest) still waiting.
  std::vector<ReplacedFrameRecord> ReplacedFrames() const;
  std::size_t TraceCount() const;
  std::vector<TraceEvent> Trace(std::size_t from = 0) const;
  std::vector<SimulatedCallRecord> Calls() const;
  std::size_t CountCalls(SimulatedCall call) const;
  // Brings the vblank clock and self-timed frames up to now first; every field but the write-back
  // ones is read at one moment.
  SimulatedGpuCounters Counters();
  std::optional<Error> LastWriteBackError() const;
  bool Started() const;      // between a successful Start and Shutdown
  bool DriverAlive() const;  // the driver object has not been destroyed

 private:
  friend class SimulatedDriver;

  // The driver object's operations.
  Result<> Start(const PresentationSurface& surface);
  Result<> Shutdown();
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                             std::uint32_t frontbuffer_address, std::uint32_t frontbuffer_pitch);
  void ReleaseDisplay(std::uint32_t frontbuffer_address);
  VblankInfo WaitForVblank(std::uint32_t timeout_ms);
  Result<> ApplyRequest(std::uint32_t first, std::uint32_t second);
  bool HasFrame();
  Result<> Present();
  void DriverDestroyed();

  void RecordCall(SimulatedCallRecord record);
  // Runs the vblank clock and the self-timed frames up to `now`. Caller holds sim_mutex_.
  void AdvanceLocked(std::int64_t now);
  void FinishFrameLocked(std::int64_t at, std::uint32_t frontbuffer_address = 0);

  const SimulatedDriverConfig config_;
  const VblankClock clock_;

  // The simulation: vblank clock, frames, counters. Written by whichever thread calls in.
  mutable std::mutex sim_mutex_;
  std::uint64_t vblanks_passed_ =
      0;  // guarded by sim_mutex_; vblank k > 0 has passed iff k <= this
  std::uint64_t vblanks_reported_ = 0;  // guarded by sim_mutex_; last index WaitForVblank signalled
  bool frame_since_vblank_ = false;     // guarded by sim_mutex_
  SelfTimedFrames self_timed_;          // guarded by sim_mutex_; unused for submitted frames
  FrameLedger frames_;                  // guarded by sim_mutex_
  std::int64_t reported_vblank_time_ = 0;  // guarded by sim_mutex_; of the last signalled wait
  // guarded by sim_mutex_; the frame and write-back fields are filled in by Counters()
  SimulatedGpuCounters counters_;
  bool started_ = false;      // guarded by sim_mutex_
  bool driver_alive_ = true;  // guarded by sim_mutex_

  // Display and write-back, set by guest threads.
  mutable std::mutex display_mutex_;
  IGuestMemory* memory_ = nullptr;              // guarded by display_mutex_
  std::uint32_t writeback_address_ = 0;         // guarded by display_mutex_; 0: write-back off
  std::uint64_t write_backs_ = 0;               // guarded by display_mutex_
  std::uint64_t write_back_failures_ = 0;       // guarded by display_mutex_
  std::optional<Error> last_write_back_error_;  // guarded by display_mutex_

  RegisterFile registers_;

  mutable std::mutex calls_mutex_;
  std::vector<SimulatedCallRecord> calls_;  // guarded by calls_mutex_

  CallTrace trace_;
  PresentRecords presents_;
  ReplacedFrameRecords replaced_;
};

// The driver object the module owns. A real host driver holds one as its guest side (the vblank
// clock, the frames, the Xenos registers and the records), so both keep one clock. Its second base is what the UI system sees before each
// present. Thread notes as in host/driver.h.
class SimulatedDriver : public IDriver, public IDriverPresentation {
 public:
  explicit SimulatedDriver(SimulatedDriverConfig config = {});
  explicit SimulatedDriver(std::shared_ptr<SimulatedGpu> gpu);
  ~SimulatedDriver() override;

  // [any thread] The simulation behind this driver; it outlives the driver while held.
  const std::shared_ptr<SimulatedGpu>& gpu() const { return gpu_; }

  Result<> Shutdown() override;
  IXenosControl* GetXenosControl() override;
  Result<> Start(const PresentationSurface& surface) override;
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                             std::uint32_t frontbuffer_address,
                             std::uint32_t frontbuffer_pitch) override;
  void ReleaseDisplay(std::uint32_t frontbuffer_address) override;
  // [presentation thread; blocks until the next guest vblank or `timeout_ms` milliseconds] A vblank
  // that passed since the last signalled answer is reported at once, so a late caller loses none;
  // several missed vblanks are reported as the latest of them.
  VblankInfo WaitForVblank(std::uint32_t timeout_ms) override;
  Result<> ApplyRequest(std::uint32_t first, std::uint32_t second) override;
  bool HasFrame() override;
  Result<> Present() override;

 private:
  std::shared_ptr<SimulatedGpu> gpu_;
};

// Makes simulated drivers for a driver registry and keeps hold of what each one records.
class SimulatedDriverFactory {
 public:
  // [control thread] Registers a factory under `name` (the host runner uses "null" for the Xenos
  // driver). The registry keeps the returned object alive as long as it lives.
  static std::shared_ptr<SimulatedDriverFactory> Register(DriverRegistry& registry,
                                                          std::string name,
                                                          SimulatedDriverConfig config = {});

  explicit SimulatedDriverFactory(SimulatedDriverConfig config);

  // [any thread] The configuration of drivers made from now on.
  void SetConfig(SimulatedDriverConfig config);
  // [any thread] With an error, making a driver fails with it.
  void SetError(std::optional<Error> error);

  // [any thread] One driver, or the configured error, or the configuration's error.
  Result<std::unique_ptr<IDriver>> Make();

  // [any thread] The simulations of every driver made so far, in order.
  std::vector<std::shared_ptr<SimulatedGpu>> Made() const;
  std::size_t MadeCount() const;
  // [any thread] The last made, or null.
  std::shared_ptr<SimulatedGpu> Latest() const;

 private:
  mutable std::mutex mutex_;
  SimulatedDriverConfig config_;                     // guarded by mutex_
  std::optional<Error> error_;                       // guarded by mutex_
  std::vector<std::shared_ptr<SimulatedGpu>> made_;  // guarded by mutex_
};

}  // namespace vek::hostsim
