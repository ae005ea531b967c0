// A real host graphics driver for Windows: the guest front buffer through D3D12 and a DXGI
// flip-model swapchain into the UI system's window.
//
// Its guest side is the simulated driver's, as the Vulkan driver's is (a SimulatedDriver it
// holds): the guest vblank clock, the frames the title finishes, the Xenos register file and the
// records of every present. Its host side: Start opens d3d12.dll and dxgi.dll (d3d12_library.h),
// picks the adapter (present_outcome.h), makes a device at feature level 11_0, one direct queue
// and a flip-model swapchain on the window with the frame-latency waitable object. Present waits
// for the previous copy and then on the waitable object (each bounded), copies the front buffer the
// presented frame was handed over in (guest_display.h; the console's byte order turned into
// B8G8R8A8 on the way) into an upload buffer and from there with
// CopyTextureRegion into the back buffer, which has the front buffer's size; DXGI stretches it to
// the window. The buffers are resized when the front buffer's or the window's size changes. Each
// HRESULT is handled as present_outcome.h says; Shutdown waits (bounded) for the queue and
// releases everything in order.
//
// Threads: Start, Shutdown and the destructor on the control thread (Shutdown after the
// presentation thread has ended); InitializeDisplay, ReleaseDisplay and the Xenos calls on guest
// threads; WaitForVblank, ApplyRequest, HasFrame and Present on the presentation thread. The
// D3D12 and DXGI objects are the presentation thread's between Start and Shutdown; the display
// guards itself. DXGI may send messages to the window during ResizeBuffers;
// the control thread that owns the window keeps serving them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/d3d12/d3d12_library.h"
#include "hostsim/d3d12/d3d12_records.h"
#include "hostsim/d3d12/present_outcome.h"
#include "hostsim/guest_display.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"
#include "vekbase/driver_registry.h"

namespace vek::hostsim::d3d12 {

struct D3d12DriverConfig {
  // The guest side: vblank rate, frames (submitted by the title), pacing offset, tracing.
  SimulatedDriverConfig guest{.frames = FrameSource::kSubmitted};
  std::string present_mode = "mailbox";  // fifo, fifo_relaxed, mailbox or immediate
  std::uint32_t buffers = 3;             // swapchain buffers, 2 .. 16 (the flip model's range)
  std::uint32_t max_latency = 1;         // frames queued before the latency wait holds, 1 .. 16
  std::string adapter;                   // an adapter selector (present_outcome.h); empty: best
  bool readback = false;  // each presented back buffer is read back and its frame code decoded
};

// [any thread] Why a configuration cannot run (kErrorKindInvalidArgument), or success.
Result<> ValidateConfig(const D3d12DriverConfig& config);

// Every wait of a present is bounded by this (the previous copy's fence, the frame-latency
// waitable object), so a stop during a present returns within the module's stop bound.
inline constexpr std::uint32_t kPresentWaitMs = 100;

// An owned COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a reference: the old one is released first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  T* p_ = nullptr;
};

class D3d12Driver : public IDriver, public IDriverPresentation {
 public:
  D3d12Driver(D3d12DriverConfig config, std::shared_ptr<SimulatedGpu> gpu,
              std::shared_ptr<D3d12Records> records);
  ~D3d12Driver() override;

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
  // [presentation thread; blocks at most about 2 × kPresentWaitMs plus the present call] An error
  // when nothing went out because presenting has ended or the driver never started.
  Result<> Present() override;

 private:
  Result<> StartD3d12(const PresentationSurface& surface);
  Result<> PresentFrame(const PresentedFrame& frame, HostPresentRecord& record);
  // [presentation thread] Waits up to `timeout_ms` for the last copy; its GPU time and readback
  // into the records. False when it has not finished in time.
  bool FinishInFlight(std::uint32_t timeout_ms);
  // [presentation thread] Upload and readback buffers for a frame of this shape; false (presenting
  // ended) on a failure.
  bool PrepareFrame(const FrontBufferShape& shape);
  // [presentation thread] The swapchain's buffers at the frame's size; false (presenting ended)
  // on a failure.
  bool ResizeBuffers(std::uint32_t width, std::uint32_t height);
  bool TakeBuffers();
  void NoteStatistics();
  // A failure of the driver's own that ends presenting.
  void EndWith(PresentStep step, HRESULT hr);
  void Publish();
  void DestroyD3d12();
  UINT SwapchainFlags() const;

  const D3d12DriverConfig config_;
  const std::shared_ptr<SimulatedGpu> gpu_;
  const std::shared_ptr<D3d12Records> records_;
  SimulatedDriver guest_;

  // The display, set by guest threads, read by the presentation thread (its own lock).
  GuestDisplay display_{"d3d12"};

  // Made by Start and released by Shutdown (control thread); the presentation thread's between.
  bool started_ = false;
  HWND window_ = nullptr;
  Com<IDXGIFactory4> factory_;
  Com<ID3D12Device> device_;
  Com<ID3D12CommandQueue> queue_;
  Com<IDXGISwapChain3> swapchain_;
  HANDLE latency_ = nullptr;  // the swapchain's frame-latency waitable object
  std::vector<Com<ID3D12Resource>> buffers_;
  Com<ID3D12CommandAllocator> allocator_;
  Com<ID3D12GraphicsCommandList> commands_;
  Com<ID3D12Fence> fence_;
  HANDLE fence_event_ = nullptr;
  std::uint64_t fence_value_ = 0;
  Com<ID3D12QueryHeap> timestamp_heap_;
  Com<ID3D12Resource> timestamp_readback_;
  double timestamp_ns_per_tick_ = 0;
  SyncChoice sync_;

  // The frame's resources, at its shape.
  FrontBufferShape frame_shape_;
  std::uint32_t frame_width_ = 0, frame_height_ = 0;
  Com<ID3D12Resource> upload_;
  std::byte* upload_mapped_ = nullptr;
  Com<ID3D12Resource> readback_;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint_{};
  // The front buffer's rows, pitch apart, where that pitch is not one the upload buffer can have.
  std::vector<std::byte> staging_;
  bool have_frame_ = false;         // the upload buffer holds a frame
  std::uint32_t buffer_width_ = 0, buffer_height_ = 0;  // the swapchain buffers' size
  std::uint32_t window_width_ = 0, window_height_ = 0;  // the client size last seen

  std::uint64_t uploaded_frame_ = 0;  // the frame the upload buffer holds
  bool in_flight_ = false;  // a copy was submitted and not yet waited for
  std::uint64_t in_flight_present_ = 0;
  std::uint64_t in_flight_frame_ = 0;
  bool latency_ready_ = false;  // the waitable object was waited for and no frame queued since
  // The swapchain's present counts of recent presents, for the frame statistics to name them.
  std::deque<std::pair<std::uint32_t, std::uint64_t>> counted_;
  std::uint64_t next_display_present_ = 0;  // presents before it have their display time
  PresentState state_;
  std::uint64_t presents_ = 0;  // Present calls so far: the next present's number
};

// Makes D3D12 drivers for a driver registry and keeps hold of what each one records.
class D3d12DriverFactory {
 public:
  struct Made {
    std::shared_ptr<SimulatedGpu> gpu;  // the guest side's records
    std::shared_ptr<D3d12Records> records;
  };

  // [control thread] Registers a factory under `name` ("d3d12" in the host runner).
  static std::shared_ptr<D3d12DriverFactory> Register(DriverRegistry& registry, std::string name,
                                                      D3d12DriverConfig config);
  explicit D3d12DriverFactory(D3d12DriverConfig config);

  // [any thread] The configuration of drivers made from now on.
  void SetConfig(D3d12DriverConfig config);
  // [any thread] One driver, or the configuration's error.
  Result<std::unique_ptr<IDriver>> Make();
  // [any thread] The last made, if any.
  std::optional<Made> Latest() const;

 private:
  mutable std::mutex mutex_;
  D3d12DriverConfig config_;  // guarded by mutex_
  std::vector<Made> made_;    // guarded by mutex_
};

}  // namespace vek::hostsim::d3d12
