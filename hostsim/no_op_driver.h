// A host graphics driver that does nothing: every call succeeds at once, WaitForVblank answers
// unsignalled without waiting, no frame is ever ready, and there is no Xenos interface. Test
// drivers derive from it and override only the calls they look at.
//
// Its only base is IDriver; a test driver that the UI system should see adds IDriverPresentation
// itself. Every call is safe from any thread (none touches any state).
#pragma once

#include <cstdint>

#include "host/driver.h"
#include "host/error.h"

namespace vek::hostsim {

class NoOpDriver : public IDriver {
 public:
  Result<> Shutdown() override { return {}; }
  IXenosControl* GetXenosControl() override { return nullptr; }
  Result<> Start(const PresentationSurface& /*surface*/) override { return {}; }
  Result<> InitializeDisplay(const DisplayMode& /*mode*/, IGuestMemory* /*memory*/,
                             std::uint32_t /*frontbuffer_address*/,
                             std::uint32_t /*frontbuffer_pitch*/) override {
    return {};
  }
  void ReleaseDisplay(std::uint32_t /*frontbuffer_address*/) override {}
  VblankInfo WaitForVblank(std::uint32_t /*timeout_ms*/) override { return {}; }
  Result<> ApplyRequest(std::uint32_t /*first*/, std::uint32_t /*second*/) override { return {}; }
  bool HasFrame() override { return false; }
  Result<> Present() override { return {}; }
};

}  // namespace vek::hostsim
