// A real host graphics driver: the guest front buffer through a Vulkan swapchain into the UI
// system's window.
//
// Its guest side is the simulated driver's (a SimulatedDriver it holds): the guest vblank clock
// that WaitForVblank keeps (the console's vblank, not the host display's), the frames the title
// finishes, the Xenos register file and its write-back, and the records of every present. Its host
// side is Vulkan: Start makes the instance, picks the device (device_choice.h), makes the device
// and a swapchain on the window; Present copies the front buffer the presented frame was handed
// over in (guest_display.h; the console's byte order turned on the way) into an image, scales it
// into an acquired swapchain image and presents it (with no new frame, or once the display is
// released, the last frame copied again), handling each result as present_outcome.h says;
// Shutdown waits for the device and destroys everything in order.
//
// Threads: Start, Shutdown and the destructor on the control thread (Shutdown after the
// presentation thread has ended); InitializeDisplay, ReleaseDisplay and the Xenos calls on guest
// threads; WaitForVblank, ApplyRequest, HasFrame and Present on the presentation thread. The
// Vulkan objects (VulkanPresenter) are the driver's window-system thread's between Start and
// Shutdown: every call that can block on the window system (acquire, present, swapchain
// recreation, destruction) runs there, and the presentation and control threads wait for it
// only within kPresentWaitNs. The display guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/bounded_worker.h"
#include "hostsim/guest_display.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"
#include "hostsim/vulkan/context.h"
#include "hostsim/vulkan/front_buffer.h"
#include "hostsim/vulkan/present_outcome.h"
#include "hostsim/vulkan/present_waiter.h"
#include "hostsim/vulkan/swapchain.h"
#include "hostsim/vulkan/vulkan_records.h"
#include "vekbase/driver_registry.h"

namespace vek::hostsim::vulkan {

struct VulkanDriverConfig {
  // The guest side: vblank rate, frames (submitted by the title), pacing offset, tracing.
  SimulatedDriverConfig guest{.frames = FrameSource::kSubmitted};
  std::string present_mode = "mailbox";  // fifo, fifo_relaxed, mailbox or immediate
  std::uint32_t images = 3;              // swapchain images asked for, 1 .. 16
  bool validation = false;               // the Khronos validation layer
  std::string device;                    // a device selector (device_choice.h); empty: the best
  // Reads each presented image's top rows back and records the frame code it shows
  // (VulkanRecords::shown_frames), for a test of what reaches the window.
  bool read_back = false;
};

// [any thread] Why a configuration cannot run (kErrorKindInvalidArgument), or success.
Result<> ValidateConfig(const VulkanDriverConfig& config);

// Every driver call is bounded by this, whatever the window system does, so a stop during a
// present returns within the module's stop bound (its own waits for the driver are 100 ms).
inline constexpr std::uint64_t kPresentWaitNs = 100'000'000;

// The Vulkan side of the driver: what Start makes and Destroy destroys, and each present's copy,
// acquire and present. Shared by the driver and its window-system thread, so that a call left
// hanging in the window system keeps what it uses alive.
//
// Threads: Start on the control thread, before the window-system thread runs anything;
// PresentOne and Destroy on that thread (or on the control thread where there is none); display()
// from any thread (it guards itself); the records from any thread.
class VulkanPresenter {
 public:
  VulkanPresenter(VulkanDriverConfig config, std::shared_ptr<VulkanRecords> records);
  ~VulkanPresenter();
  VulkanPresenter(const VulkanPresenter&) = delete;
  VulkanPresenter& operator=(const VulkanPresenter&) = delete;

  Result<> Start(const PresentationSurface& surface);
  // Shows `frame` as present number `present`, and records it. An error when nothing went out
  // because presenting has ended or the presenter never started.
  Result<> PresentOne(const PresentedFrame& frame, std::uint64_t present);
  void Destroy();
  GuestDisplay& display() { return display_; }

 private:
  Result<> PresentFrame(const PresentedFrame& frame, HostPresentRecord& record);
  // Waits for the last copy; its GPU time and read-back into the records.
  VkResult FinishInFlight(std::uint64_t timeout_ns);
  // A new swapchain in place of the current one (none while the window has no area); a failure
  // ends presenting.
  void Recreate();
  void EndOnError(const Error& error);
  void Publish();

  const VulkanDriverConfig config_;
  const std::shared_ptr<VulkanRecords> records_;

  // The display, set by guest threads, read by the window-system thread (its own lock).
  GuestDisplay display_{"vulkan"};

  std::unique_ptr<Context> context_;
  SwapchainOptions swapchain_options_;
  std::unique_ptr<Swapchain> swapchain_;  // null while the window has no area
  std::unique_ptr<FrontBufferCopy> copy_;
  std::unique_ptr<ShownFrameReadBack> read_back_;  // only with config_.read_back
  std::unique_ptr<PresentWaiter> waiter_;  // only with VK_KHR_present_wait
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence done_ = VK_NULL_HANDLE;          // the last submitted copy is done
  VkSemaphore acquired_ = VK_NULL_HANDLE;  // the acquired image is ready to be written
  VkQueryPool timestamps_ = VK_NULL_HANDLE;
  bool in_flight_ = false;  // a copy was submitted and not yet waited for
  std::uint64_t in_flight_present_ = 0;
  // The frame the copy in flight took, when it copied one and reads its image back; 0: none.
  std::uint64_t in_flight_read_back_frame_ = 0;
  VkFormat in_flight_format_ = VK_FORMAT_UNDEFINED;
  PresentState state_;
  std::uint64_t next_present_id_ = 1;
};

// How long Shutdown waits for the window-system thread to destroy the Vulkan objects (tens of
// milliseconds as a rule, more under a sanitizer); a stalled display cannot hold it longer.
inline constexpr std::uint64_t kShutdownWaitNs = 2'000'000'000;

class VulkanDriver : public IDriver, public IDriverPresentation {
 public:
  VulkanDriver(VulkanDriverConfig config, std::shared_ptr<SimulatedGpu> gpu,
               std::shared_ptr<VulkanRecords> records);
  // [control thread; blocks at most kShutdownWaitNs] Ends presenting, if Shutdown did not.
  ~VulkanDriver() override;

  // [control thread; blocks at most kShutdownWaitNs, kPresentWaitNs while a present still hangs
  // in the window system] The Vulkan objects destroyed on the window-system thread once its call
  // in hand has returned; where that call still hangs at the bound, they are left for the thread
  // to destroy when it returns (VulkanRecords says so).
  Result<> Shutdown() override;
  IXenosControl* GetXenosControl() override;
  Result<> Start(const PresentationSurface& surface) override;
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                             std::uint32_t frontbuffer_address,
                             std::uint32_t frontbuffer_pitch) override;
  void ReleaseDisplay(std::uint32_t frontbuffer_address) override;
  VblankInfo WaitForVblank(std::uint32_t timeout_ms) override;
  Result<> ApplyRequest(std::uint32_t first, std::uint32_t second) override;
  bool HasFrame() override;
  // [presentation thread; blocks at most kPresentWaitNs] The present runs on the window-system
  // thread, waited for within the bound: one that runs past it goes on alone and the call says
  // so; while it has not returned, later presents are dropped (PresentSkip::kWindowSystemBusy).
  // An error when nothing went out.
  Result<> Present() override;

 private:
  const VulkanDriverConfig config_;
  const std::shared_ptr<SimulatedGpu> gpu_;
  const std::shared_ptr<VulkanRecords> records_;
  SimulatedDriver guest_;
  const std::shared_ptr<VulkanPresenter> presenter_;
  // The thread of the calls that can block on the window system; made by Start, finished by
  // Shutdown (control thread).
  std::unique_ptr<BoundedWorker> window_system_;
  // [control thread] Ends the window-system thread (within kShutdownWaitNs), the Vulkan objects
  // destroyed last on it; once.
  void FinishPresenting();
  bool presenting_finished_ = false;  // [control thread]
  std::uint64_t presents_ = 0;  // [presentation thread] Present calls so far: the next's number
};

// Makes Vulkan drivers for a driver registry and keeps hold of what each one records.
class VulkanDriverFactory {
 public:
  struct Made {
    std::shared_ptr<SimulatedGpu> gpu;  // the guest side's records
    std::shared_ptr<VulkanRecords> records;
  };

  // [control thread] Registers a factory under `name` ("vulkan" in the host runner).
  static std::shared_ptr<VulkanDriverFactory> Register(DriverRegistry& registry, std::string name,
                                                       VulkanDriverConfig config);
  explicit VulkanDriverFactory(VulkanDriverConfig config);

  // [any thread] The configuration of drivers made from now on.
  void SetConfig(VulkanDriverConfig config);
  // [any thread] One driver, or the configuration's error.
  Result<std::unique_ptr<IDriver>> Make();
  // [any thread] The last made, if any.
  std::optional<Made> Latest() const;

 private:
  mutable std::mutex mutex_;
  VulkanDriverConfig config_;  // guarded by mutex_
  std::vector<Made> made_;     // guarded by mutex_
};

}  // namespace vek::hostsim::vulkan
