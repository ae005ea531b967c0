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
// Vulkan objects are the presentation thread's between Start and Shutdown; the display guards
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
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

// Every wait of a present is bounded by this, so a stop during a present returns within the
// module's stop bound (its own waits for the driver are 100 ms).
inline constexpr std::uint64_t kPresentWaitNs = 100'000'000;

class VulkanDriver : public IDriver, public IDriverPresentation {
 public:
  VulkanDriver(VulkanDriverConfig config, std::shared_ptr<SimulatedGpu> gpu,
               std::shared_ptr<VulkanRecords> records);
  ~VulkanDriver() override;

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
  // [presentation thread; blocks at most about 2 × kPresentWaitNs plus the present call] An error
  // when nothing went out because presenting has ended or the driver never started.
  Result<> Present() override;

 private:
  Result<> StartVulkan(const PresentationSurface& surface);
  Result<> PresentFrame(const PresentedFrame& frame, HostPresentRecord& record);
  // [presentation thread] Waits for the last copy; its GPU time into the records.
  VkResult FinishInFlight(std::uint64_t timeout_ns);
  // [presentation thread] A new swapchain in place of the current one (none while the window has
  // no area); a failure ends presenting.
  void Recreate();
  void EndOnError(const Error& error);
  void Publish();
  void DestroyVulkan();

  const VulkanDriverConfig config_;
  const std::shared_ptr<SimulatedGpu> gpu_;
  const std::shared_ptr<VulkanRecords> records_;
  SimulatedDriver guest_;

  // The display, set by guest threads, read by the presentation thread (its own lock).
  GuestDisplay display_{"vulkan"};

  // Made by Start and destroyed by Shutdown (control thread); the presentation thread's between.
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
  std::uint64_t presents_ = 0;  // Present calls so far: the next present's number
  std::uint64_t next_present_id_ = 1;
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
