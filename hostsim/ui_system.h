// The host's UI system: a presentation surface for drivers, or a configured error instead, and a
// count of the frames it was shown before their present.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "host/driver.h"
#include "host/error.h"
#include "host/ui.h"

namespace vek::hostsim {

class UISystem : public ui::IUISystem {
 public:
  UISystem();
  ~UISystem() override;

  // [any thread] The surface handed out from now on.
  void SetSurface(const PresentationSurface& surface);
  // [any thread] With an error, GetPresentationSurface gives it instead of a surface; with
  // nullopt it gives the surface again.
  void SetSurfaceError(std::optional<Error> error);

  // [any thread] The surface, or the configured error. Counted either way.
  Result<PresentationSurface> GetPresentationSurface() override;
  // [presentation thread, lock-free] Counts the call and remembers the presentation.
  Result<> PrePresent(IDriverPresentation& presentation) override;

  // [any thread, lock-free]
  std::uint64_t PrePresentCount() const;
  std::uint64_t SurfaceRequests() const;
  // [any thread, lock-free] What the last PrePresent was shown, or null.
  IDriverPresentation* LastPresentation() const;

 private:
  mutable std::mutex mutex_;
  PresentationSurface surface_;         // guarded by mutex_
  std::optional<Error> surface_error_;  // guarded by mutex_

  std::atomic<std::uint64_t> surface_requests_{0};
  std::atomic<std::uint64_t> pre_presents_{0};  // written by the presentation thread
  std::atomic<IDriverPresentation*> last_presentation_{nullptr};  // likewise
};

}  // namespace vek::hostsim
