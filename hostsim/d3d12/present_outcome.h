// What the D3D12 driver does with each HRESULT its present path gets, how the runner's present
// mode becomes a sync interval and present flags, and which DXGI adapter it runs on. Pure over
// plain numbers, so it builds and is tested on every platform, without a device:
//
//   success codes              go on (DXGI_STATUS_OCCLUDED at present excepted)
//   DXGI_STATUS_OCCLUDED       (present) the window is not visible: the frame did not go out.
//                              Later presents test the window first (DXGI_PRESENT_TEST) and skip
//                              while it stays hidden; said once
//   DXGI_ERROR_WAS_STILL_DRAWING  (present) nothing goes out this time, the next one tries again
//   DXGI_ERROR_DEVICE_REMOVED, _RESET, _HUNG  the device is gone: presenting ends with the reason
//                              GetDeviceRemovedReason gives, and the run fails
//   any failure of frame statistics  no display times from then on, said once (E_NOTIMPL where the
//                              system keeps none); DXGI_ERROR_FRAME_STATISTICS_DISJOINT only
//                              skips the sample
//   any other failure          presenting ends, naming it and the call that got it
//
// Once presenting has ended no call reaches the swapchain again; the driver still answers the
// module (its presents are counted, its vblank clock runs) until the module stops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace vek::hostsim::d3d12 {

// An HRESULT, as the system's headers give it (a 32-bit signed number; below 0 is a failure).
using HResult = std::int32_t;

constexpr HResult MakeHResult(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr bool Failed(HResult hr) { return hr < 0; }

// The results the driver tells apart (the numbers of the DXGI and COM documentation; the Windows
// build checks them against the system's headers).
namespace hresult {
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kOccluded = MakeHResult(0x087A0001);        // DXGI_STATUS_OCCLUDED
inline constexpr HResult kModeChanged = MakeHResult(0x087A0007);     // DXGI_STATUS_MODE_CHANGED
inline constexpr HResult kInvalidCall = MakeHResult(0x887A0001);     // DXGI_ERROR_INVALID_CALL
inline constexpr HResult kNotFound = MakeHResult(0x887A0002);        // DXGI_ERROR_NOT_FOUND
inline constexpr HResult kUnsupported = MakeHResult(0x887A0004);     // DXGI_ERROR_UNSUPPORTED
inline constexpr HResult kDeviceRemoved = MakeHResult(0x887A0005);   // DXGI_ERROR_DEVICE_REMOVED
inline constexpr HResult kDeviceHung = MakeHResult(0x887A0006);      // DXGI_ERROR_DEVICE_HUNG
inline constexpr HResult kDeviceReset = MakeHResult(0x887A0007);     // DXGI_ERROR_DEVICE_RESET
inline constexpr HResult kWasStillDrawing = MakeHResult(0x887A000A);  // ..._WAS_STILL_DRAWING
inline constexpr HResult kStatisticsDisjoint = MakeHResult(0x887A000B);  // ..._DISJOINT
inline constexpr HResult kDriverInternalError = MakeHResult(0x887A0020);
inline constexpr HResult kAccessLost = MakeHResult(0x887A0026);          // DXGI_ERROR_ACCESS_LOST
inline constexpr HResult kSdkComponentMissing = MakeHResult(0x887A002D);
inline constexpr HResult kNotImplemented = MakeHResult(0x80004001);  // E_NOTIMPL
inline constexpr HResult kFail = MakeHResult(0x80004005);            // E_FAIL
inline constexpr HResult kAccessDenied = MakeHResult(0x80070005);    // E_ACCESSDENIED
inline constexpr HResult kOutOfMemory = MakeHResult(0x8007000E);     // E_OUTOFMEMORY
inline constexpr HResult kInvalidArg = MakeHResult(0x80070057);      // E_INVALIDARG
}  // namespace hresult

// "DXGI_ERROR_DEVICE_REMOVED", or "HRESULT 0x80071234" for one the driver has no name for.
std::string HResultName(HResult hr);
// Whether `hr` says the device is gone (removed, reset or hung).
bool IsDeviceLoss(HResult hr);

// The calls of the present path whose results the driver classifies.
enum class PresentStep : std::uint8_t {
  kPresent,          // IDXGISwapChain::Present of a frame
  kPresentTest,      // Present with DXGI_PRESENT_TEST, while the window is occluded
  kResizeBuffers,    // IDXGISwapChain::ResizeBuffers
  kGetBuffer,        // IDXGISwapChain::GetBuffer after a resize
  kCommands,         // recording, closing or submitting the copy, signalling its fence
  kFrameStatistics,  // IDXGISwapChain::GetFrameStatistics
};
std::string_view PresentStepName(PresentStep step);

enum class PresentNext : std::uint8_t {
  kGoOn,
  kOccluded,        // the window is hidden: nothing went out (or goes out) this time
  kSkip,            // nothing went out this time; the next present tries again
  kNoStatistics,    // frame statistics stop: no display times from now on
  kSkipStatistics,  // this sample of the statistics is left out
  kEnd,             // presenting ends
};

enum class PresentEnd : std::uint8_t {
  kNone,
  kWindowGone,     // the window went away: the run ends as a closed window ends it
  kDeviceRemoved,  // the device was removed, reset or hung
  kFailed,         // another failure
};

PresentNext Classify(PresentStep step, HResult hr);

struct PresentCounts {
  std::uint64_t resizes = 0;        // ResizeBuffers calls that succeeded
  std::uint64_t occluded = 0;       // presents skipped because the window was hidden
  std::uint64_t still_drawing = 0;  // presents that gave DXGI_ERROR_WAS_STILL_DRAWING
  std::uint64_t latency_timeouts = 0;  // frame-latency waits that ran out of time
};

// The results of one swapchain's presents so far. [presentation thread; not locked]
class PresentState {
 public:
  // Classifies `hr` of `step`, counts it, notes what is said once, and on kEnd why.
  // `removed_reason` gives GetDeviceRemovedReason where `hr` is a device loss; `window_gone`
  // tells whether the window still exists where a failure might be its going.
  PresentNext Note(PresentStep step, HResult hr,
                   const std::function<HResult()>& removed_reason = {},
                   const std::function<bool()>& window_gone = {});
  // The window showed again (a present test gave S_OK).
  void Shown() { occluded_ = false; }
  bool occluded() const { return occluded_; }
  void Resized() { ++counts_.resizes; }
  void LatencyTimedOut();
  // Presenting ends for a reason of the driver's own.
  void End(PresentEnd end, std::string message);

  bool Ended() const { return end_ != PresentEnd::kNone; }
  PresentEnd end() const { return end_; }
  // Why presenting ended ("the D3D12 device was removed (...); presenting ended"); empty while
  // it goes on.
  const std::string& end_message() const { return end_message_; }
  const PresentCounts& counts() const { return counts_; }
  // What is said once in a run (the first occlusion, the lack of frame statistics, the first
  // latency wait out of time), in order.
  const std::vector<std::string>& notes() const { return notes_; }
  bool statistics() const { return statistics_; }

 private:
  PresentCounts counts_;
  PresentEnd end_ = PresentEnd::kNone;
  std::string end_message_;
  std::vector<std::string> notes_;
  bool occluded_ = false;
  bool said_occluded_ = false;
  bool said_latency_ = false;
  bool statistics_ = true;  // frame statistics are still asked for
};

// How a present mode of the runner becomes DXGI's: a sync interval and whether presents allow
// tearing (where the system supports it).
struct SyncChoice {
  std::uint32_t interval = 1;
  bool allow_tearing = false;
  std::string note;  // how the mode differs from the one asked for; empty when it does not
};
// fifo: interval 1; fifo_relaxed: interval 1 (DXGI has no late-frame tearing); mailbox: interval
// 0, the flip model's newest-frame-wins; immediate: interval 0 with tearing where
// `tearing_supported`, else as mailbox. Errors (kErrorKindInvalidArgument) name the modes.
Result<SyncChoice> ChooseSync(std::string_view mode, bool tearing_supported);

// One DXGI adapter as the driver sees it.
struct AdapterCandidate {
  std::string name;
  bool software = false;      // DXGI_ADAPTER_FLAG_SOFTWARE (the basic render driver)
  bool makes_device = false;  // D3D12CreateDevice at feature level 11_0 succeeds on it
};

// The index of the adapter to take. By default the first hardware adapter that makes a device,
// else the first software one that does. A selector picks another: a number is the adapter's
// index in the factory's list, any other text a part of its name (case-insensitive; the first
// match). Errors: no adapter (kErrorKindUnavailable), none that makes a device, a selector that
// matches none (kErrorKindInvalidArgument) or names one that makes none; each message lists the
// adapters.
Result<std::size_t> ChooseAdapter(std::span<const AdapterCandidate> adapters,
                                  std::string_view selector);

}  // namespace vek::hostsim::d3d12
