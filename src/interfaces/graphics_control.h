// The guest-facing side of the graphics system: what a title's GPU work calls, from any number of
// the guest's emulation threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "host/driver.h"
#include "host/error.h"
#include "interfaces/interface.h"

namespace vek::gpu {

// Called by the thread that detaches a driver while the presentation thread finishes; the value
// passed is 2. True asks to be called again, false ends the calls.
using StopWaitHook = std::move_only_function<bool(std::int64_t)>;

class IGraphicsControl : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::gpu::IGraphicsControl";
  static constexpr std::uint32_t kInterfaceVersion = 1;

  // [guest thread] Display set-up; with a driver attached, the driver's answer. `memory` must stay
  // valid until ReleaseDisplay has returned.
  virtual Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                     std::uint32_t frontbuffer_address,
                                     std::uint32_t frontbuffer_pitch) = 0;
  // [guest thread]
  virtual void ReleaseDisplay(std::uint32_t frontbuffer_address) = 0;
  // [guest thread] The console kernel's "VdInitializeRingBuffer".
  virtual void InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) = 0;
  // [guest thread] The console kernel's "VdEnableRingBufferRPtrWriteBack".
  virtual void EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                             std::uint32_t block_size_log2) = 0;
  // [guest thread, lock-free, hot]
  virtual std::uint32_t ReadRegister(std::uint32_t index) = 0;
  // [guest thread, lock-free, hot]
  virtual void WriteRegister(std::uint32_t index, std::uint32_t value) = 0;
  // [guest thread] A request for the presentation thread; a pending one is overwritten.
  virtual void PostRequest(std::uint32_t first, std::uint32_t second) = 0;
  // [host thread; must not overlap a driver detach] Installs the hook; an empty one removes it.
  virtual void SetStopWaitHook(StopWaitHook hook) = 0;
};

}  // namespace vek::gpu
