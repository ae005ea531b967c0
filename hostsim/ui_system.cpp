/*
 * Hands drivers the configured surface or error and counts what they ask for and show. The surface
 * and the error share a mutex, while the counters and the last presentation are atomics, so
 * PrePresent takes no lock.
 */
#include "hostsim/ui_system.h"

#include <utility>

namespace vek::hostsim {

UISystem::UISystem() = default;
UISystem::~UISystem() = default;

void UISystem::SetSurface(const PresentationSurface& surface) {
  std::lock_guard lock(mutex_);
  surface_ = surface;
}

void UISystem::SetSurfaceError(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  surface_error_ = std::move(error);
}

Result<PresentationSurface> UISystem::GetPresentationSurface() {
  surface_requests_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  if (surface_error_) return std::unexpected(*surface_error_);
  return surface_;
}

Result<> UISystem::PrePresent(IDriverPresentation& presentation) {
  last_presentation_.store(&presentation, std::memory_order_relaxed);
  // Counted after the pointer is stored, with release order: a thread that sees the new count
  // through PrePresentCount also sees this presentation or a later one.
  pre_presents_.fetch_add(1, std::memory_order_release);
  return {};
}

std::uint64_t UISystem::PrePresentCount() const {
  return pre_presents_.load(std::memory_order_acquire);
}

std::uint64_t UISystem::SurfaceRequests() const {
  return surface_requests_.load(std::memory_order_relaxed);
}

IDriverPresentation* UISystem::LastPresentation() const {
  return last_presentation_.load(std::memory_order_relaxed);
}

}  // namespace vek::hostsim
