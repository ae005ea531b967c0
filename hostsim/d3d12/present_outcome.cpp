/*
 * Turns the HRESULTs of the present path into decisions, keeps the record of one swapchain's
 * presents, and settles its sync interval and adapter. A result enters through PresentState::Note,
 * which asks Classify what comes next, updates counts, flags and notes to match, and hands the
 * same decision back to its caller. Classify and the two choosers keep no state, so equal input
 * gives equal answers. PresentState does remember: repeated conditions are counted but noted once,
 * and the first reason for ending stays.
 */
#include "hostsim/d3d12/present_outcome.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::d3d12 {

std::string HResultName(HResult hr) {
  switch (hr) {
    case hresult::kOk:
      return "S_OK";
    case hresult::kFalse:
      return "S_FALSE";
    case hresult::kOccluded:
      return "DXGI_STATUS_OCCLUDED";
    case hresult::kModeChanged:
      return "DXGI_STATUS_MODE_CHANGED";
    case hresult::kInvalidCall:
      return "DXGI_ERROR_INVALID_CALL";
    case hresult::kNotFound:
      return "DXGI_ERROR_NOT_FOUND";
    case hresult::kUnsupported:
      return "DXGI_ERROR_UNSUPPORTED";
    case hresult::kDeviceRemoved:
      return "DXGI_ERROR_DEVICE_REMOVED";
    case hresult::kDeviceHung:
      return "DXGI_ERROR_DEVICE_HUNG";
    case hresult::kDeviceReset:
      return "DXGI_ERROR_DEVICE_RESET";
    case hresult::kWasStillDrawing:
      return "DXGI_ERROR_WAS_STILL_DRAWING";
    case hresult::kStatisticsDisjoint:
      return "DXGI_ERROR_FRAME_STATISTICS_DISJOINT";
    case hresult::kDriverInternalError:
      return "DXGI_ERROR_DRIVER_INTERNAL_ERROR";
    case hresult::kAccessLost:
      return "DXGI_ERROR_ACCESS_LOST";
    case hresult::kSdkComponentMissing:
      return "DXGI_ERROR_SDK_COMPONENT_MISSING";
    case hresult::kNotImplemented:
      return "E_NOTIMPL";
    case hresult::kFail:
      return "E_FAIL";
    case hresult::kAccessDenied:
      return "E_ACCESSDENIED";
    case hresult::kOutOfMemory:
      return "E_OUTOFMEMORY";
    case hresult::kInvalidArg:
      return "E_INVALIDARG";
    default:
      // The cast makes a failure, which is negative as an HResult, print as its eight familiar hex
      // digits instead of a minus sign and a magnitude.
      return Format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(hr));
  }
}

bool IsDeviceLoss(HResult hr) {
  return hr == hresult::kDeviceRemoved || hr == hresult::kDeviceReset ||
         hr == hresult::kDeviceHung;
}

std::string_view PresentStepName(PresentStep step) {
  switch (step) {
    case PresentStep::kPresent:
      return "present";
    case PresentStep::kPresentTest:
      return "present test";
    case PresentStep::kResizeBuffers:
      return "ResizeBuffers";
    case PresentStep::kGetBuffer:
      return "GetBuffer";
    case PresentStep::kCommands:
      return "submitting the copy";
    // Leaves the switch so that the function ends in a return. Without a default label, a compiler
    // can warn when a new step is not listed here.
    case PresentStep::kFrameStatistics:
      break;
  }
  return "GetFrameStatistics";
}

// The order of the tests matters. Device loss comes before the rules for single steps, so a
// removed device first seen by GetFrameStatistics ends presenting instead of merely stopping the
// statistics.
PresentNext Classify(PresentStep step, HResult hr) {
  const bool present = step == PresentStep::kPresent || step == PresentStep::kPresentTest;
  // Failed looks only at the sign, so status codes such as S_FALSE or DXGI_STATUS_MODE_CHANGED go
  // on. DXGI_STATUS_OCCLUDED goes on too when it comes from a step other than the two presents.
  if (!Failed(hr)) {
    return present && hr == hresult::kOccluded ? PresentNext::kOccluded : PresentNext::kGoOn;
  }
  if (IsDeviceLoss(hr)) return PresentNext::kEnd;
  // What is left here cannot end presenting: E_FAIL from GetFrameStatistics gives kNoStatistics,
  // while E_FAIL from GetBuffer reaches the last line and gives kEnd.
  if (step == PresentStep::kFrameStatistics) {
    return hr == hresult::kStatisticsDisjoint ? PresentNext::kSkipStatistics
                                              : PresentNext::kNoStatistics;
  }
  if (present && hr == hresult::kWasStillDrawing) return PresentNext::kSkip;
  return PresentNext::kEnd;
}

// The returned decision depends on `step` and `hr` alone, not on what was noted before. The two
// callbacks run only on the kEnd path, and at most one of them is called.
PresentNext PresentState::Note(PresentStep step, HResult hr,
                               const std::function<HResult()>& removed_reason,
                               const std::function<bool()>& window_gone) {
  const PresentNext next = Classify(step, hr);
  const std::string where = Format("{} at {}", HResultName(hr), PresentStepName(step));
  switch (next) {
    case PresentNext::kGoOn:
      // Only a present test clears the flag here; a plain present that succeeds leaves it as it
      // was.
      if (step == PresentStep::kPresentTest) occluded_ = false;
      break;
    case PresentNext::kOccluded:
      // Each occluded result counts, from a present or a test, so one long hidden spell can add
      // many. The note's own flag is not reset when the window shows again, so a second spell adds
      // counts but no note.
      ++counts_.occluded;
      occluded_ = true;
      if (!said_occluded_) {
        said_occluded_ = true;
        notes_.push_back(Format("the window is occluded ({}): presents are skipped while it "
                                "stays hidden",
                                where));
      }
      break;
    case PresentNext::kSkip:
      ++counts_.still_drawing;
      break;
    case PresentNext::kNoStatistics:
      if (statistics_) {
        statistics_ = false;
        notes_.push_back(Format("no display times: {} (the present call's return stands in)",
                                where));
      }
      break;
    case PresentNext::kSkipStatistics:
      break;
    case PresentNext::kEnd:
      // Device loss is tested first, so it is reported as such even if the window went away too.
      if (IsDeviceLoss(hr)) {
        // Calling an empty std::function throws, hence the test; without a callback, `hr` itself
        // is given as the reason.
        const HResult reason = removed_reason ? removed_reason() : hr;
        End(PresentEnd::kDeviceRemoved,
            Format("the D3D12 device was removed ({}; GetDeviceRemovedReason gives {})", where,
                   HResultName(reason)));
      } else if (window_gone && window_gone()) {
        End(PresentEnd::kWindowGone, Format("the window is gone ({})", where));
      } else {
        End(PresentEnd::kFailed, Format("presenting failed ({})", where));
      }
      break;
  }
  return next;
}

void PresentState::LatencyTimedOut() {
  ++counts_.latency_timeouts;
  if (!said_latency_) {
    said_latency_ = true;
    notes_.push_back(
        "the frame-latency wait ran out of time: that present was skipped (the swapchain's "
        "queue stayed full)");
  }
}

void PresentState::End(PresentEnd end, std::string message) {
  if (Ended()) return;  // the first reason is the one that counts
  end_ = end;
  // The suffix is added here, so callers pass a message without it.
  end_message_ = std::move(message) + "; presenting ended";
}

// Names match exactly, so "FIFO" gets the error. Tearing is allowed only together with interval 0,
// which DXGI requires of a tearing present.
Result<SyncChoice> ChooseSync(std::string_view mode, bool tearing_supported) {
  if (mode == "fifo") return SyncChoice{.interval = 1, .allow_tearing = false, .note = {}};
  if (mode == "fifo_relaxed") {
    return SyncChoice{.interval = 1,
                      .allow_tearing = false,
                      .note = "fifo_relaxed asked: DXGI has no such mode, sync interval 1"};
  }
  if (mode == "mailbox") return SyncChoice{.interval = 0, .allow_tearing = false, .note = {}};
  if (mode == "immediate") {
    if (tearing_supported) return SyncChoice{.interval = 0, .allow_tearing = true, .note = {}};
    return SyncChoice{.interval = 0,
                      .allow_tearing = false,
                      .note = "immediate asked: the system allows no tearing, sync interval 0"};
  }
  return MakeError(kErrorKindInvalidArgument,
                   Format("d3d12: present mode '{}' is none of fifo, fifo_relaxed, mailbox, "
                          "immediate",
                          mode));
}

namespace {

std::string List(std::span<const AdapterCandidate> adapters) {
  std::string out;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    // The index printed is the number a selector takes, as in "0: A (hardware), 1: B (software)".
    out += Format("{}{}: {} ({}{})", i == 0 ? "" : ", ", i, adapters[i].name,
                  adapters[i].software ? "software" : "hardware",
                  adapters[i].makes_device ? "" : ", no D3D12 device at feature level 11_0");
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<std::size_t> ChooseAdapter(std::span<const AdapterCandidate> adapters,
                                  std::string_view selector) {
  if (adapters.empty()) return MakeError(kErrorKindUnavailable, "d3d12: no DXGI adapter");
  if (selector.empty()) {
    // Two passes, hardware then software. With a working software adapter at 0, a hardware one
    // that makes no device at 1 and a working hardware one at 2, the answer is 2.
    for (const bool software : {false, true}) {
      for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i].software == software && adapters[i].makes_device) return i;
      }
    }
    return MakeError(kErrorKindUnavailable,
                     Format("d3d12: no adapter makes a D3D12 device at feature level 11_0 ({})",
                            List(adapters)));
  }
  // The list's size stands for "none chosen"; the range check further down catches it along with a
  // number that is too large.
  std::size_t chosen = adapters.size();
  std::size_t index = 0;
  const char* end = selector.data() + selector.size();
  // The whole selector must parse to count as an index. "1" is index 1, while "3d" stops after the
  // 3 and is searched for as a name, as are "-1" and a number too big for size_t. An all-digit
  // part of a name, such as "1060", is still taken as an index.
  if (auto [at, error] = std::from_chars(selector.data(), end, index);
      error == std::errc() && at == end) {
    chosen = index;
  } else {
    const std::string wanted = Lower(selector);
    for (std::size_t i = 0; i < adapters.size() && chosen == adapters.size(); ++i) {
      if (Lower(adapters[i].name).find(wanted) != std::string::npos) chosen = i;
    }
  }
  if (chosen >= adapters.size()) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("d3d12: --dx-adapter {} matches no adapter ({})", selector,
                            List(adapters)));
  }
  // A named adapter is not swapped for another: the first match by name is final even if a later
  // match could make a device.
  if (!adapters[chosen].makes_device) {
    return MakeError(kErrorKindUnavailable,
                     Format("d3d12: --dx-adapter {} names an adapter that makes no D3D12 device "
                            "at feature level 11_0 ({})",
                            selector, List(adapters)));
  }
  return chosen;
}

}  // namespace vek::hostsim::d3d12
