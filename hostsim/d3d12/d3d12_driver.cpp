/*
 * Shows a simulated guest's frames in a Win32 window through a Direct3D 12 flip-model swapchain.
 * Start brings up the guest part, then the device, swapchain and copy objects; Present puts the
 * guest's front buffer into a mapped upload buffer, has the GPU copy it to the back buffer and
 * presents that. One command allocator, one upload buffer and one fence serve all frames, so a
 * present first waits for the previous copy. state_ judges the results of the presenting calls and
 * decides whether to go on, skip or end, while records_ receives the measurements and that state.
 */
#include "hostsim/d3d12/d3d12_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/format.h"
#include "hostsim/frame_code.h"
#include "hostsim/frame_painter.h"
#include "hostsim/host_errors.h"
#include "hostsim/window.h"

namespace vek::hostsim::d3d12 {

namespace {

constexpr std::uint32_t kMinBuffers = 2;  // the flip model's range
constexpr std::uint32_t kMaxBuffers = 16;
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
// How long Shutdown waits for the queue's last work.
constexpr DWORD kShutdownWaitMs = 1000;
// Present counts kept for the frame statistics to find their present in.
constexpr std::size_t kCountedKept = 64;

// Steady-clock nanoseconds, the scale of the present and display times in the records.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The HRESULT goes into the error twice: as a name in the text and as a signed number beside it.
Error D3d12Error(std::string_view call, HRESULT hr) {
  return Error{kErrorKindUnavailable,
               Format("d3d12: {} failed ({})", call, HResultName(static_cast<HResult>(hr))),
               static_cast<std::int32_t>(hr)};
}

// UTF-16 to UTF-8 in two passes: the first asks for the size, the second fills the string. With a
// length of -1 the size counts the terminating null, so an empty text gives 1 and a failure 0, and
// both return an empty string. "GPU" gives 4 and a string of 3 characters.
std::string Narrow(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out(static_cast<std::size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Direct3D 12 wants a buffer described as a single row of unknown format in row-major layout; the
// width is its size in bytes.
D3D12_RESOURCE_DESC BufferDesc(std::uint64_t bytes) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = bytes;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return desc;
}

// Makes a buffer with a heap of its own. The caller has to pass the starting state that Direct3D
// 12 demands for the heap type: generic read for upload, copy destination for readback.
HRESULT MakeBuffer(ID3D12Device* device, D3D12_HEAP_TYPE heap_type, std::uint64_t bytes,
                   D3D12_RESOURCE_STATES state, Com<ID3D12Resource>& out) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = heap_type;
  const D3D12_RESOURCE_DESC desc = BufferDesc(bytes);
  return device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                         __uuidof(ID3D12Resource), out.PutVoid());
}

// `from` must be the state the resource is in at that point of the command list, so PresentFrame
// chains its barriers from PRESENT round to PRESENT again.
D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from,
                                  D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  return b;
}

// The window's client size; 0 x 0 while it has no area or is gone.
std::pair<std::uint32_t, std::uint32_t> ClientSize(HWND window) {
  RECT rect{};
  if (!IsWindow(window) || !GetClientRect(window, &rect)) return {0, 0};
  // Clamped before the cast, which would turn a negative extent into a huge unsigned one.
  return {static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))};
}

// A QueryPerformanceCounter time on the steady clock (both count from the system's start on
// Windows, but the steady clock's origin is the C runtime's business: the distance to now is
// taken instead).
std::int64_t QpcToSteadyNs(std::int64_t qpc) {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const std::int64_t steady = Now();
  if (frequency.QuadPart <= 0) return 0;
  // The integer difference is taken first, so that rounding to double touches the short distance
  // and not the large absolute count. A count 50,000 ticks ago at 10 MHz is 5 ms, which gives
  // `steady` minus 5,000,000 ns.
  const double ago_ns = static_cast<double>(now.QuadPart - qpc) * 1e9 /
                        static_cast<double>(frequency.QuadPart);
  return steady - static_cast<std::int64_t>(ago_ns);
}

}  // namespace

// Checks what can be known before a device exists; the first failing check is the one reported.
Result<> ValidateConfig(const D3d12DriverConfig& config) {
  if (Result<> guest = hostsim::ValidateConfig(config.guest); !guest) return guest;
  // Tried as though the system allowed tearing, since no factory can be asked yet. StartD3d12
  // chooses again with the real answer and reports its own error if that fails.
  if (Result<SyncChoice> sync = ChooseSync(config.present_mode, true); !sync)
    return std::unexpected(sync.error());
  if (config.buffers < kMinBuffers || config.buffers > kMaxBuffers) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("d3d12: {} swapchain buffers is not within {} .. {}", config.buffers,
                            kMinBuffers, kMaxBuffers));
  }
  if (config.max_latency < 1 || config.max_latency > 16) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("d3d12: a frame latency of {} is not within 1 .. 16",
                            config.max_latency));
  }
  return {};
}

// guest_ is built from gpu_, which therefore has to be declared before it in the class: members
// are initialised in declaration order, whatever the order here. Direct3D is not touched until
// Start.
D3d12Driver::D3d12Driver(D3d12DriverConfig config, std::shared_ptr<SimulatedGpu> gpu,
                         std::shared_ptr<D3d12Records> records)
    : config_(std::move(config)),
      gpu_(std::move(gpu)),
      records_(std::move(records)),
      guest_(gpu_) {}

// Covers a driver destroyed without Shutdown. After a Shutdown this second teardown finds the
// objects gone and has nothing to release.
D3d12Driver::~D3d12Driver() { DestroyD3d12(); }

IXenosControl* D3d12Driver::GetXenosControl() { return guest_.GetXenosControl(); }

// When the Direct3D half fails, what it had already made is torn down here, so the early returns
// in StartD3d12 need no cleanup of their own.
Result<> D3d12Driver::Start(const PresentationSurface& surface) {
  if (Result<> started = guest_.Start(surface); !started) return started;
  if (Result<> started = StartD3d12(surface); !started) {
    DestroyD3d12();
    return started;
  }
  return {};
}

// Creation and ResizeBuffers must pass the same flags, because DXGI does not let a resize add or
// drop the waitable object or tearing. sync_ has to be chosen before the first call.
UINT D3d12Driver::SwapchainFlags() const {
  return DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT |
         (sync_.allow_tearing ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
}

// Builds the objects in the order they depend on each other: factory, adapter, device, queue, sync
// choice, swapchain, buffers, command objects, fence. A failure returns at once and leaves the
// members made so far to Start. GPU timestamps are optional, and their absence does not stop the
// start.
Result<> D3d12Driver::StartD3d12(const PresentationSurface& surface) {
  // native_window has to point to a NativeWindow; its kind then says whether the window handle
  // inside is a Win32 one.
  const auto* native = static_cast<const NativeWindow*>(surface.native_window);
  if (native == nullptr || native->kind != NativeWindow::Kind::kWin32 ||
      native->win32_window == nullptr) {
    return MakeError(kErrorKindUnavailable, "d3d12: the presentation surface has no Win32 window");
  }
  window_ = static_cast<HWND>(native->win32_window);

  Result<D3d12Library> library = OpenD3d12Library();
  if (!library) return std::unexpected(library.error());
  if (HRESULT hr = library->create_factory(0, __uuidof(IDXGIFactory4), factory_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateDXGIFactory2 (IDXGIFactory4)", hr));
  }

  // The adapters, each asked whether it makes a device.
  std::vector<Com<IDXGIAdapter1>> adapters;
  // Grows in step with `adapters`, one entry each per pass, so the index from ChooseAdapter fits
  // both. An adapter whose description cannot be read stays in the list with the default name and
  // software flag, which keeps the indices aligned.
  std::vector<AdapterCandidate> candidates;
  for (UINT i = 0;; ++i) {
    Com<IDXGIAdapter1> adapter;
    if (factory_->EnumAdapters1(i, adapter.Put()) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    AdapterCandidate candidate;
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      candidate.name = Narrow(desc.Description);
      candidate.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    }
    // With a null output pointer D3D12CreateDevice creates nothing and returns S_FALSE when the
    // adapter would do, which SUCCEEDED accepts.
    candidate.makes_device = SUCCEEDED(library->create_device(
        adapter.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), nullptr));
    candidates.push_back(std::move(candidate));
    adapters.push_back(std::move(adapter));
  }
  Result<std::size_t> chosen = ChooseAdapter(candidates, config_.adapter);
  if (!chosen) return std::unexpected(chosen.error());
  if (HRESULT hr = library->create_device(adapters[*chosen].get(), D3D_FEATURE_LEVEL_11_0,
                                          __uuidof(ID3D12Device), device_.PutVoid());
      FAILED(hr)) {
    return MakeError(
        kErrorKindUnavailable,
        Format("d3d12: no device: D3D12CreateDevice on '{}' at feature level 11_0 failed ({})",
               candidates[*chosen].name, HResultName(static_cast<HResult>(hr))));
  }

  // A Direct3D 12 swapchain is created on a direct command queue and not on the device, so the
  // queue has to exist first.
  D3D12_COMMAND_QUEUE_DESC queue{};
  queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  if (HRESULT hr =
          device_->CreateCommandQueue(&queue, __uuidof(ID3D12CommandQueue), queue_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateCommandQueue", hr));
  }

  // Stays false when IDXGIFactory5 is missing or the query fails, so an older system counts as one
  // without tearing.
  bool tearing = false;
  {
    Com<IDXGIFactory5> factory5;
    BOOL allowed = FALSE;
    if (SUCCEEDED(factory_->QueryInterface(__uuidof(IDXGIFactory5), factory5.PutVoid())) &&
        SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowed,
                                                sizeof(allowed)))) {
      tearing = allowed != FALSE;
    }
  }
  Result<SyncChoice> sync = ChooseSync(config_.present_mode, tearing);
  if (!sync) return std::unexpected(sync.error());
  sync_ = *sync;

  // Two sizes are tracked: the window's as last seen, which may be 0, and the swapchain's, held to
  // at least 1 here because DXGI takes a 0 as a request to use the window's size. PresentFrame
  // compares against both to decide on a resize.
  window_width_ = surface.width;
  window_height_ = surface.height;
  buffer_width_ = std::max<std::uint32_t>(surface.width, 1);
  buffer_height_ = std::max<std::uint32_t>(surface.height, 1);
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = buffer_width_;
  desc.Height = buffer_height_;
  desc.Format = kFormat;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = config_.buffers;
  // The buffers later take the frame's size, so a 1280x720 frame in a 1920x1080 window is scaled
  // by DXGI when it is shown.
  desc.Scaling = DXGI_SCALING_STRETCH;
  // Tearing needs the flip model. Discard leaves a back buffer's contents undefined after a
  // present, which does no harm here, as a whole frame is copied over the buffer before it goes
  // out.
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  desc.Flags = SwapchainFlags();
  Com<IDXGISwapChain1> swapchain1;
  if (HRESULT hr = factory_->CreateSwapChainForHwnd(queue_.get(), window_, &desc, nullptr,
                                                    nullptr, swapchain1.Put());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateSwapChainForHwnd (flip discard)", hr));
  }
  // PresentFrame needs this interface for GetCurrentBackBufferIndex.
  if (HRESULT hr = swapchain1->QueryInterface(__uuidof(IDXGISwapChain3), swapchain_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("the swapchain's IDXGISwapChain3", hr));
  }
  // The runner's window is its own: no Alt+Enter to full screen behind its back.
  factory_->MakeWindowAssociation(window_, DXGI_MWA_NO_ALT_ENTER);
  // Accepted because SwapchainFlags asks for the waitable object. The object stops signalling
  // while this many frames are queued, and PresentFrame waits on it for room.
  if (HRESULT hr = swapchain_->SetMaximumFrameLatency(config_.max_latency); FAILED(hr))
    return std::unexpected(D3d12Error("SetMaximumFrameLatency", hr));
  // The caller owns this handle; DestroyD3d12 closes it.
  latency_ = swapchain_->GetFrameLatencyWaitableObject();
  if (latency_ == nullptr) {
    return MakeError(kErrorKindUnavailable, "d3d12: the swapchain has no frame-latency waitable "
                                            "object");
  }
  // TakeBuffers reports its failure through state_, hence the message from there.
  if (!TakeBuffers()) return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());

  if (HRESULT hr = device_->CreateCommandAllocator(
          D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator), allocator_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateCommandAllocator", hr));
  }
  if (HRESULT hr = device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.get(),
                                              nullptr, __uuidof(ID3D12GraphicsCommandList),
                                              commands_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateCommandList", hr));
  }
  // A command list is created open, and the Reset in PresentFrame needs a closed one.
  commands_->Close();  // recorded anew by each present
  // Starts at 0, and a submitted copy signals the next number up. Once the completed value reaches
  // fence_value_, the last copy is done.
  if (HRESULT hr = device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence),
                                        fence_.PutVoid());
      FAILED(hr)) {
    return std::unexpected(D3d12Error("CreateFence", hr));
  }
  // Auto-reset and unsignalled at first, so a satisfied wait clears it for the next.
  fence_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (fence_event_ == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("d3d12: CreateEvent failed (error {})", GetLastError()));
  }

  // GPU times where the queue gives timestamps; without them, nothing worse.
  UINT64 frequency = 0;
  if (SUCCEEDED(queue_->GetTimestampFrequency(&frequency)) && frequency > 0) {
    D3D12_QUERY_HEAP_DESC heap{};
    heap.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    // One timestamp before the copy and one after it, read back as two 64-bit tick counts.
    heap.Count = 2;
    if (SUCCEEDED(device_->CreateQueryHeap(&heap, __uuidof(ID3D12QueryHeap),
                                           timestamp_heap_.PutVoid())) &&
        SUCCEEDED(MakeBuffer(device_.get(), D3D12_HEAP_TYPE_READBACK, 2 * sizeof(UINT64),
                             D3D12_RESOURCE_STATE_COPY_DEST, timestamp_readback_))) {
      // At 10 MHz a tick is 100 ns.
      timestamp_ns_per_tick_ = 1e9 / static_cast<double>(frequency);
    } else {
      // Both or neither: the other methods test timestamp_heap_ alone and then use the readback
      // buffer as well.
      timestamp_heap_.Reset();
      timestamp_readback_.Reset();
    }
  }

  D3d12RunInfo info;
  info.adapter = candidates[*chosen].name;
  info.present_mode = config_.present_mode;
  info.sync_note = sync_.note;
  info.sync_interval = sync_.interval;
  info.tearing = sync_.allow_tearing;
  info.buffers = config_.buffers;
  info.max_latency = config_.max_latency;
  info.timestamps = static_cast<bool>(timestamp_heap_);
  info.readback = config_.readback;
  records_->SetInfo(std::move(info));
  // Set last, since PresentFrame turns presents away until then. Publish then gives readers of the
  // records a first state before a present is made.
  started_ = true;
  Publish();
  return {};
}

// Takes a fresh reference to each swapchain buffer, at the start and after a resize. On failure
// presenting is ended and buffers_ is left empty, so no partial set remains.
bool D3d12Driver::TakeBuffers() {
  buffers_.clear();
  buffers_.resize(config_.buffers);
  for (UINT i = 0; i < config_.buffers; ++i) {
    if (HRESULT hr = swapchain_->GetBuffer(i, __uuidof(ID3D12Resource), buffers_[i].PutVoid());
        FAILED(hr)) {
      EndWith(PresentStep::kGetBuffer, hr);
      buffers_.clear();
      return false;
    }
  }
  return true;
}

// Releases the Direct3D objects, also when just some of them exist, and may run twice. The GPU is
// waited for first, because Direct3D 12 does not keep resources alive for work still queued. Then
// objects go before those they depend on, with queue, device and factory at the end.
void D3d12Driver::DestroyD3d12() {
  if (queue_ && fence_ && fence_event_ != nullptr) {
    // The queue's last work, bounded: a hung device does not hold the stop.
    const std::uint64_t last = ++fence_value_;
    // Where Signal or SetEventOnCompletion fails, nothing would set the event and the wait would
    // merely use up its whole second, so it is left out. It is also left out when the value has
    // been reached already.
    if (SUCCEEDED(queue_->Signal(fence_.get(), last)) && fence_->GetCompletedValue() < last &&
        SUCCEEDED(fence_->SetEventOnCompletion(last, fence_event_))) {
      WaitForSingleObject(fence_event_, kShutdownWaitMs);
    }
  }
  // FinishInFlight must not run after this for the old copy: the fence it reads is released below.
  in_flight_ = false;
  if (upload_ && upload_mapped_ != nullptr) upload_->Unmap(0, nullptr);
  upload_mapped_ = nullptr;
  upload_.Reset();
  readback_.Reset();
  timestamp_readback_.Reset();
  timestamp_heap_.Reset();
  commands_.Reset();
  allocator_.Reset();
  // The buffer references go before the swapchain they belong to.
  buffers_.clear();
  if (latency_ != nullptr) CloseHandle(latency_);
  latency_ = nullptr;
  swapchain_.Reset();
  fence_.Reset();
  if (fence_event_ != nullptr) CloseHandle(fence_event_);
  fence_event_ = nullptr;
  queue_.Reset();
  device_.Reset();
  factory_.Reset();
  started_ = false;
}

// The teardown reports nothing, so the result is the guest's alone.
Result<> D3d12Driver::Shutdown() {
  DestroyD3d12();
  return guest_.Shutdown();
}

// Sets the mode in two places: display_, from which PresentFrame copies front buffers, and the
// guest. If the guest refuses, display_ is released again, so that the two do not disagree.
Result<> D3d12Driver::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                        std::uint32_t frontbuffer_address,
                                        std::uint32_t frontbuffer_pitch) {
  // The limit is 16384: a width of 16384 passes and 16385 fails. It is tested before either place
  // has changed.
  if (mode.width > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      mode.height > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("d3d12: a display of {}x{} is larger than a texture may be",
                            mode.width, mode.height));
  }
  if (Result<> checked = display_.Set(mode, memory, frontbuffer_address, frontbuffer_pitch);
      !checked)
    return checked;
  if (Result<> done =
          guest_.InitializeDisplay(mode, memory, frontbuffer_address, frontbuffer_pitch);
      !done) {
    display_.Release();
    return done;
  }
  return {};
}

// Undoes InitializeDisplay in reverse order.
void D3d12Driver::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  guest_.ReleaseDisplay(frontbuffer_address);
  display_.Release();
}

// This and the two methods below go straight to the guest; the swapchain's state has no part in
// their answers.
VblankInfo D3d12Driver::WaitForVblank(std::uint32_t timeout_ms) {
  return guest_.WaitForVblank(timeout_ms);
}

Result<> D3d12Driver::ApplyRequest(std::uint32_t first, std::uint32_t second) {
  return guest_.ApplyRequest(first, second);
}

bool D3d12Driver::HasFrame() { return guest_.HasFrame(); }

// PresentWith hands the frame to the callback, where the work is done. The present number goes up
// for skipped and failed presents too, and the record is appended whatever the outcome, so a
// present that showed nothing still leaves its reason. Publish comes after, so that the published
// state includes this present.
Result<> D3d12Driver::Present() {
  return gpu_->PresentWith([this](const PresentedFrame& frame) -> Result<> {
    HostPresentRecord record;
    record.present = presents_++;
    Result<> done = PresentFrame(frame, record);
    records_->presents.Append(record);
    Publish();
    return done;
  });
}

// Hands the records a snapshot of state_, so readers need not touch the driver's own state while a
// present changes it.
void D3d12Driver::Publish() {
  records_->SetPresenting({state_.counts(), state_.end(), state_.end_message(), state_.notes(),
                           state_.statistics()});
}

// Ends presenting because of a failed call. state_ gets the result together with two questions it
// can put: why the device was removed, and whether the window is gone. Afterwards state_.Ended()
// holds, and callers take their error text from end_message().
void D3d12Driver::EndWith(PresentStep step, HRESULT hr) {
  state_.Note(
      step, static_cast<HResult>(hr),
      [this] {
        return device_ ? static_cast<HResult>(device_->GetDeviceRemovedReason()) : hresult::kOk;
      },
      [this] { return !IsWindow(window_); });
  // A failure the table would let pass still ends presenting here: the caller cannot go on.
  if (!state_.Ended()) {
    state_.End(PresentEnd::kFailed, Format("presenting failed ({} at {})",
                                           HResultName(static_cast<HResult>(hr)),
                                           PresentStepName(step)));
  }
}

// Waits for the last submitted copy, then files its GPU time and, with readback on, a check of the
// picture. False means the copy is not known to be done: in_flight_ stays set and a later present
// tries again. After true the allocator and the upload buffer may be used again.
bool D3d12Driver::FinishInFlight(std::uint32_t timeout_ms) {
  const std::uint64_t value = fence_value_;
  if (fence_->GetCompletedValue() < value) {
    if (FAILED(fence_->SetEventOnCompletion(value, fence_event_))) return false;
    WaitForSingleObject(fence_event_, timeout_ms);
    // The fence decides and not the wait's result: the event may still be set from an earlier wait
    // that timed out, and the copy may finish just as this one does.
    if (fence_->GetCompletedValue() < value) return false;
  }
  in_flight_ = false;
  if (timestamp_heap_) {
    void* mapped = nullptr;
    const D3D12_RANGE range{0, 2 * sizeof(UINT64)};
    if (SUCCEEDED(timestamp_readback_->Map(0, &range, &mapped))) {
      UINT64 ticks[2];
      std::memcpy(ticks, mapped, sizeof(ticks));
      // An empty range tells Direct3D that the CPU wrote nothing.
      const D3D12_RANGE none{0, 0};
      timestamp_readback_->Unmap(0, &none);
      // A pair that runs backwards is dropped, as the unsigned difference would be enormous. At
      // 100 ns per tick, 1000 and 6000 give 500,000 ns.
      if (ticks[1] >= ticks[0]) {
        const double ns = static_cast<double>(ticks[1] - ticks[0]) * timestamp_ns_per_tick_;
        records_->gpu_copies.Append({in_flight_present_, static_cast<std::int64_t>(ns)});
      }
    }
  }
  if (config_.readback && readback_) {
    void* mapped = nullptr;
    // Whole rows with their padding: a pitch of 5120 bytes and 720 rows make 3,686,400 bytes. The
    // footprint and height still describe the finished copy, because PrepareFrame does not run
    // until after this.
    const D3D12_RANGE range{0, static_cast<SIZE_T>(footprint_.Footprint.RowPitch) *
                                   frame_height_};
    if (SUCCEEDED(readback_->Map(0, &range, &mapped))) {
      const auto* bytes = static_cast<const std::uint8_t*>(mapped);
      const std::uint32_t row_pitch = footprint_.Footprint.RowPitch;
      // Gives 0xRRGGBB without the alpha: the bytes 12 34 56 FF in memory become 0x563412.
      const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = bytes + std::size_t{y} * row_pitch + std::size_t{x} * 4;
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];  // B, G, R, A
      };
      const std::optional<std::uint32_t> code =
          frame_code::Decode(frame_width_, frame_height_, rgb);
      // The bottom row may hold just the field and bar colours, compared without alpha; the loop
      // stops at the first pixel of another colour.
      bool colours = true;
      for (std::uint32_t x = 0; x < frame_width_ && colours; ++x) {
        const std::uint32_t c = rgb(x, frame_height_ - 1);
        colours = c == (kFieldColour & 0xFFFFFF) || c == (kBarColour & 0xFFFFFF);
      }
      const D3D12_RANGE none{0, 0};
      readback_->Unmap(0, &none);
      // A picture without a readable code is recorded too, as false and 0, so a decoded 0 can be
      // told from none.
      records_->readbacks.Append(
          {in_flight_present_, in_flight_frame_, code.has_value(), code.value_or(0), colours});
    }
  }
  return true;
}

// Makes the upload buffer, and the readback buffer if configured, for frames of this shape; an
// unchanged shape returns at once. The old buffers are released on the spot, so the GPU must have
// finished with them, which PresentFrame sees to by calling FinishInFlight first. A failure has
// already ended presenting when this returns false.
bool D3d12Driver::PrepareFrame(const FrontBufferShape& shape) {
  if (upload_ && shape == frame_shape_) return true;
  const std::uint32_t width = shape.width, height = shape.height;
  if (upload_ && upload_mapped_ != nullptr) upload_->Unmap(0, nullptr);
  upload_mapped_ = nullptr;
  upload_.Reset();
  readback_.Reset();
  // The old picture went with its buffer, so there is nothing to show again until a new copy
  // succeeds.
  have_frame_ = false;
  D3D12_RESOURCE_DESC texture{};
  texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  texture.Width = width;
  texture.Height = height;
  texture.DepthOrArraySize = 1;
  texture.MipLevels = 1;
  texture.Format = kFormat;
  texture.SampleDesc.Count = 1;
  UINT64 total = 0;
  // Gives the layout a texture copy accepts, with rows starting at multiples of 256 bytes: a width
  // of 1000 pixels is 4000 bytes and gets a pitch of 4096.
  device_->GetCopyableFootprints(&texture, 0, 1, 0, &footprint_, nullptr, nullptr, &total);
  // Rows as far apart as the guest's where the copy allows that pitch, so that the front buffer
  // goes straight into the upload buffer.
  if (shape.pitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT == 0 &&
      shape.pitch != footprint_.Footprint.RowPitch) {
    // For a width of 1280, a guest pitch of 5376 (21 x 256) replaces the 5120 worked out above,
    // and the size grows to match.
    footprint_.Footprint.RowPitch = shape.pitch;
    total = footprint_.Offset + std::uint64_t{shape.pitch} * height;
  }
  if (HRESULT hr = MakeBuffer(device_.get(), D3D12_HEAP_TYPE_UPLOAD, total,
                              D3D12_RESOURCE_STATE_GENERIC_READ, upload_);
      FAILED(hr)) {
    EndWith(PresentStep::kCommands, hr);
    return false;
  }
  void* mapped = nullptr;
  const D3D12_RANGE none{0, 0};  // the CPU reads nothing of it
  if (HRESULT hr = upload_->Map(0, &none, &mapped); FAILED(hr)) {
    EndWith(PresentStep::kCommands, hr);
    return false;
  }
  // The buffer stays mapped until it is replaced or torn down, which upload heaps allow, so frames
  // need no Map of their own.
  upload_mapped_ = static_cast<std::byte*>(mapped);
  if (config_.readback) {
    // Same size and layout as the upload buffer, so that one footprint serves the copy in and the
    // copy back.
    if (HRESULT hr = MakeBuffer(device_.get(), D3D12_HEAP_TYPE_READBACK, total,
                                D3D12_RESOURCE_STATE_COPY_DEST, readback_);
        FAILED(hr)) {
      EndWith(PresentStep::kCommands, hr);
      return false;
    }
  }
  frame_shape_ = shape;
  frame_width_ = width;
  frame_height_ = height;
  return true;
}

// Gives the swapchain buffers of the frame's size, which may be the size they had when just the
// window changed. On success the references are taken anew, as the old ones are gone; on failure
// presenting has ended.
bool D3d12Driver::ResizeBuffers(std::uint32_t width, std::uint32_t height) {
  // The buffers may be held by no one, the GPU included (the caller waited for the last copy).
  buffers_.clear();
  const HRESULT hr =
      swapchain_->ResizeBuffers(config_.buffers, width, height, kFormat, SwapchainFlags());
  if (state_.Note(PresentStep::kResizeBuffers, static_cast<HResult>(hr),
                  [this] { return static_cast<HResult>(device_->GetDeviceRemovedReason()); },
                  [this] { return !IsWindow(window_); }) != PresentNext::kGoOn) {
    // state_ may have let the result pass as a mere skip, but with buffers_ empty there is nothing
    // left to draw into, so EndWith makes sure of the end.
    EndWith(PresentStep::kResizeBuffers, hr);
    return false;
  }
  state_.Resized();
  buffer_width_ = width;
  buffer_height_ = height;
  return TakeBuffers();
}

// Asks DXGI which present was last shown and when, then finds that present by its count in
// counted_, which pairs DXGI's counts with this driver's present numbers. A count that has dropped
// out of the kept entries finds no match and goes unrecorded.
void D3d12Driver::NoteStatistics() {
  if (!state_.statistics()) return;
  DXGI_FRAME_STATISTICS statistics{};
  const HRESULT hr = swapchain_->GetFrameStatistics(&statistics);
  if (state_.Note(PresentStep::kFrameStatistics, static_cast<HResult>(hr)) != PresentNext::kGoOn)
    return;
  // Without a sync time there is nothing to convert.
  if (statistics.SyncQPCTime.QuadPart == 0) return;
  for (const auto& [count, present] : counted_) {
    if (count == statistics.PresentCount) {
      // The statistics name the last frame shown until the next one is: each once.
      if (present >= next_display_present_) {
        records_->displays.Append({present, QpcToSteadyNs(statistics.SyncQPCTime.QuadPart)});
        // After present 43 this is 44, so reading the same statistics again, or older ones, adds
        // nothing.
        next_display_present_ = present + 1;
      }
      break;
    }
  }
}

// One present from start to end: finish the previous copy, look at the window, take in the frame,
// wait for room in the queue, resize if needed, then record, submit and present. `skipped` is set
// ahead of a stage to the reason that holds if the method leaves there, so keep the assignments in
// step when moving code. Some skips, such as a minimised window, return success, and their reason
// stands in the record alone.
Result<> D3d12Driver::PresentFrame(const PresentedFrame& frame, HostPresentRecord& record) {
  // Why nothing went out, until the present call is made.
  record.skipped = PresentSkip::kNotStarted;
  if (!started_) return MakeError(kErrorKindUnavailable, "d3d12: not started");
  record.skipped = PresentSkip::kEnded;
  if (state_.Ended()) return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());

  // The stages below reuse the allocator and the upload buffer, which the GPU may still be
  // reading. A timeout does not end presenting; the next present waits again.
  if (in_flight_ && !FinishInFlight(kPresentWaitMs)) {
    record.skipped = PresentSkip::kGpuBusy;
    return MakeError(kErrorKindUnavailable, "d3d12: the previous copy has not finished");
  }

  // The window as it is now: without an area (minimised) nothing goes out.
  const auto [window_width, window_height] = ClientSize(window_);
  record.skipped = PresentSkip::kNoSwapchain;
  if (window_width == 0 || window_height == 0) return {};
  const bool window_changed = window_width != window_width_ || window_height != window_height_;
  window_width_ = window_width;
  window_height_ = window_height;

  // The frame's own front buffer into the upload buffer: straight in where the rows fit its
  // pitch, else through staging_.
  record.skipped = PresentSkip::kFailed;
  // Tells two failures of Copy apart: PrepareFrame's, which has ended presenting, and the others,
  // recorded as kFailed.
  bool prepare_failed = false;
  bool staged = false;
  // The callback learns the shape and answers with the memory to fill, so buffers are remade
  // before a byte is written. A result of false is no error: nothing new was copied.
  const Result<bool> copied =
      display_.Copy(frame, [&](const FrontBufferShape& shape) -> Result<std::span<std::byte>> {
        if (!PrepareFrame(shape)) {
          prepare_failed = true;
          return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
        }
        const std::size_t bytes = std::size_t{shape.pitch} * shape.height;
        if (footprint_.Footprint.RowPitch == shape.pitch) {
          return std::span<std::byte>(upload_mapped_ + footprint_.Offset, bytes);
        }
        staged = true;
        staging_.resize(bytes);
        return std::span<std::byte>(staging_);
      });
  if (!copied) {
    if (prepare_failed) record.skipped = PresentSkip::kEnded;
    return std::unexpected(copied.error());
  }
  if (*copied) {
    if (staged) {
      // The pitches differ, so rows go one by one without their padding. With a width of 1000, a
      // guest pitch of 4000 and an upload pitch of 4096, row 2 moves from byte 8000 to byte 8192.
      const std::size_t row_bytes = std::size_t{frame_width_} * 4;
      for (std::uint32_t y = 0; y < frame_height_; ++y) {
        std::memcpy(upload_mapped_ + footprint_.Offset +
                        std::size_t{y} * footprint_.Footprint.RowPitch,
                    staging_.data() + std::size_t{y} * frame_shape_.pitch, row_bytes);
      }
    }
    have_frame_ = true;
    // Kept beside the upload buffer, so that a repeated present still names the frame whose
    // picture it carries.
    uploaded_frame_ = frame.number;
  }
  // With no new frame, or the display released, the last frame uploaded goes out again, as a
  // screen keeps it.
  record.skipped = PresentSkip::kNoDisplay;
  if (!have_frame_) return {};

  // While the window is hidden, it is tested before any work.
  if (state_.occluded()) {
    // A test present shows nothing and queues nothing; it just tells whether the window can be
    // seen again. If neither case below holds, the real present follows.
    const HRESULT hr = swapchain_->Present(0, DXGI_PRESENT_TEST);
    const PresentNext next = state_.Note(
        PresentStep::kPresentTest, static_cast<HResult>(hr),
        [this] { return static_cast<HResult>(device_->GetDeviceRemovedReason()); },
        [this] { return !IsWindow(window_); });
    if (next == PresentNext::kOccluded) {
      record.skipped = PresentSkip::kOccluded;
      return {};
    }
    if (next == PresentNext::kEnd) {
      record.skipped = PresentSkip::kEnded;
      return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
    }
  }

  // The frame-latency wait: the swapchain's queue has room for this frame. Once waited for, it
  // holds until a frame is queued.
  if (!latency_ready_) {
    const std::int64_t wait_begin = Now();
    const DWORD waited = WaitForSingleObjectEx(latency_, kPresentWaitMs, TRUE);
    // At least 1, even when the clock did not move between the two readings.
    record.acquire_ns = std::max<std::int64_t>(Now() - wait_begin, 1);
    if (waited == WAIT_TIMEOUT) {
      // latency_ready_ stays false, so the next present waits again.
      state_.LatencyTimedOut();
      record.skipped = PresentSkip::kLatencyWait;
      return {};
    }
    if (waited != WAIT_OBJECT_0) {
      record.skipped = PresentSkip::kEnded;
      state_.End(PresentEnd::kFailed,
                 Format("the frame-latency wait failed (error {})", GetLastError()));
      return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
    }
    latency_ready_ = true;
  }

  // The buffers take the frame's size; a window change resizes them too, so that DXGI's stretch
  // follows the window.
  if (window_changed || buffer_width_ != frame_width_ || buffer_height_ != frame_height_) {
    if (!ResizeBuffers(frame_width_, frame_height_)) {
      record.skipped = PresentSkip::kEnded;
      return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
    }
  }

  // Looked up after a possible resize, which replaces the buffers and may change the current
  // index.
  ID3D12Resource* target = buffers_[swapchain_->GetCurrentBackBufferIndex() % buffers_.size()].get();
  // Shared by the failures from recording to the fence signal: they all end presenting, since the
  // list or the fence can no longer be relied on for the next frame.
  const auto fail_commands = [&](HRESULT hr) -> Result<> {
    EndWith(PresentStep::kCommands, hr);
    record.skipped = PresentSkip::kEnded;
    return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
  };
  // Takes back the memory of the previous commands, which is allowed because the GPU has finished
  // them by now. The allocator is reset before the list that records into it.
  if (HRESULT hr = allocator_->Reset(); FAILED(hr)) return fail_commands(hr);
  if (HRESULT hr = commands_->Reset(allocator_.get(), nullptr); FAILED(hr))
    return fail_commands(hr);
  // A timestamp has no begin, just an end that writes the GPU's time. Slot 0 here and slot 1 after
  // the last barrier enclose the copies, so with readback on the time includes the copy back.
  if (timestamp_heap_) commands_->EndQuery(timestamp_heap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  D3D12_RESOURCE_BARRIER barrier =
      Transition(target, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_DEST);
  commands_->ResourceBarrier(1, &barrier);
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = target;
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  to.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = upload_.get();
  from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  from.PlacedFootprint = footprint_;
  // Without a source box the whole footprint is copied, so the back buffer must have the frame's
  // size, as the resize above ensures.
  commands_->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  if (readback_) {
    // The back buffer as it will be shown, into the readback buffer.
    barrier = Transition(target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
    commands_->ResourceBarrier(1, &barrier);
    // `to` now serves as the source, its resource having just changed to the copy-source state.
    D3D12_TEXTURE_COPY_LOCATION back{};
    back.pResource = readback_.get();
    back.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    back.PlacedFootprint = footprint_;
    commands_->CopyTextureRegion(&back, 0, 0, 0, &to, nullptr);
    barrier = Transition(target, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
  } else {
    barrier = Transition(target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PRESENT);
  }
  commands_->ResourceBarrier(1, &barrier);
  if (timestamp_heap_) {
    commands_->EndQuery(timestamp_heap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
    // Queued behind the second timestamp; FinishInFlight reads the result once the fence has
    // passed.
    commands_->ResolveQueryData(timestamp_heap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2,
                                timestamp_readback_.get(), 0);
  }
  if (HRESULT hr = commands_->Close(); FAILED(hr)) return fail_commands(hr);
  ID3D12CommandList* lists[] = {commands_.get()};
  queue_->ExecuteCommandLists(1, lists);
  // The next value is counted after Signal has succeeded; counted earlier, a failure would leave
  // FinishInFlight waiting for a number that nobody signals.
  if (HRESULT hr = queue_->Signal(fence_.get(), fence_value_ + 1); FAILED(hr))
    return fail_commands(hr);
  ++fence_value_;
  in_flight_ = true;
  // Kept for FinishInFlight, which runs during a later present and has to file its measurements
  // under this one.
  in_flight_present_ = record.present;
  in_flight_frame_ = uploaded_frame_;

  UINT count_before = 0, count_after = 0;
  const bool counted = SUCCEEDED(swapchain_->GetLastPresentCount(&count_before));
  // DXGI takes this flag just with a sync interval of 0 and on a swapchain created with tearing
  // allowed; in other cases Present would fail.
  const UINT flags = sync_.allow_tearing && sync_.interval == 0 ? DXGI_PRESENT_ALLOW_TEARING : 0;
  const std::int64_t present_begin = Now();
  const HRESULT hr = swapchain_->Present(sync_.interval, flags);
  record.returned_ns = Now();
  record.queue_present_ns = record.returned_ns - present_begin;
  latency_ready_ = false;  // the frame took the queue's room, whatever the result
  const PresentNext next = state_.Note(
      PresentStep::kPresent, static_cast<HResult>(hr),
      [this] { return static_cast<HResult>(device_->GetDeviceRemovedReason()); },
      [this] { return !IsWindow(window_); });
  // The copy was submitted whatever Present answered, so in_flight_ stays set on the ways out
  // below.
  switch (next) {
    case PresentNext::kOccluded:
      record.skipped = PresentSkip::kOccluded;
      return {};
    case PresentNext::kSkip:
      record.skipped = PresentSkip::kStillDrawing;
      return {};
    case PresentNext::kEnd:
      record.skipped = PresentSkip::kEnded;
      return MakeError(kErrorKindUnavailable, "d3d12: " + state_.end_message());
    default:
      break;
  }
  record.queued = true;
  record.skipped = PresentSkip::kNone;
  if (counted && SUCCEEDED(swapchain_->GetLastPresentCount(&count_after))) {
    records_->present_counts.Append({record.present, count_before, count_after});
    // The count after the present is the one DXGI's statistics use for this frame, so
    // NoteStatistics can find the present by it. The oldest pair leaves first once 64 are
    // exceeded.
    counted_.emplace_back(count_after, record.present);
    if (counted_.size() > kCountedKept) counted_.pop_front();
  }
  NoteStatistics();
  return {};
}

// ---- D3d12DriverFactory -------------------------------------------------------------------------

std::shared_ptr<D3d12DriverFactory> D3d12DriverFactory::Register(DriverRegistry& registry,
                                                                 std::string name,
                                                                 D3d12DriverConfig config) {
  auto factory = std::make_shared<D3d12DriverFactory>(std::move(config));
  // The registered function holds a shared pointer to the factory, which therefore stays alive
  // even if the caller drops the one returned.
  registry.Add(DriverType::kGraphics, std::move(name),
               [factory](IDriverContext&) { return factory->Make(); });
  return factory;
}

D3d12DriverFactory::D3d12DriverFactory(D3d12DriverConfig config) : config_(std::move(config)) {}

// Reaches drivers made from now on; those already made have their own copy. The config is not
// checked until Make.
void D3d12DriverFactory::SetConfig(D3d12DriverConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

// Checks the config at each call, as SetConfig accepts whatever it is given; a refused one leaves
// made_ unchanged. The driver and made_ share the GPU and the records, so these can still be read
// through Latest after the driver is gone.
Result<std::unique_ptr<IDriver>> D3d12DriverFactory::Make() {
  std::lock_guard lock(mutex_);
  if (Result<> valid = ValidateConfig(config_); !valid) return std::unexpected(valid.error());
  Made made{std::make_shared<SimulatedGpu>(config_.guest), std::make_shared<D3d12Records>()};
  made_.push_back(made);
  return std::make_unique<D3d12Driver>(config_, made.gpu, made.records);
}

// Returns a copy made under the lock, so a later Make cannot change it; empty until a Make has
// passed the config check.
std::optional<D3d12DriverFactory::Made> D3d12DriverFactory::Latest() const {
  std::lock_guard lock(mutex_);
  if (made_.empty()) return std::nullopt;
  return made_.back();
}

}  // namespace vek::hostsim::d3d12
