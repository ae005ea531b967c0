// The runner's UI system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "host/error.h"
#include "hostsim/ui_system.h"
#include "tools/vekhost/shared/platform.h"

namespace vek::vekhost {

// The host's UI system, which also finds the presentation thread: PrePresent runs on it, so the
// first call notes that thread's CPU clock for the control thread to read while it runs. The
// module asks it for the surface once it has taken a driver: then `before_surface` opens the run's
// window if that driver needs one.
class MeasuringUISystem : public hostsim::UISystem {
 public:
  // [control thread, before the module starts]
  void SetBeforeSurface(std::function<Result<>()> before_surface) {
    before_surface_ = std::move(before_surface);
  }
  // [control thread, inside the module's Start]
  Result<PresentationSurface> GetPresentationSurface() override {
    if (before_surface_) {
      if (Result<> ready = before_surface_(); !ready) return std::unexpected(ready.error());
    }
    return hostsim::UISystem::GetPresentationSurface();
  }

  // [presentation thread, lock-free after the first call]
  Result<> PrePresent(IDriverPresentation& presentation) override {
    if (!has_clock_.load(std::memory_order_acquire)) {
      if (const auto clock = platform::CurrentThreadCpuClock()) {
        clock_ = *clock;
        has_clock_.store(true, std::memory_order_release);
      }
    }
    return hostsim::UISystem::PrePresent(presentation);
  }

  // [control thread, while the presentation thread runs] Its CPU time so far, if it was seen.
  std::optional<std::int64_t> PresentationCpuNs() const {
    if (!has_clock_.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    return platform::ThreadCpuNs(clock_);
  }

 private:
  std::function<Result<>()> before_surface_;  // the control thread's
  platform::ThreadCpuClock clock_{};    // written once by the presentation thread, before the flag
  std::atomic<bool> has_clock_{false};  // released by the presentation thread
};

}  // namespace vek::vekhost
