#include "hostsim/d3d12/d3d12_records.h"

#include <utility>

namespace vek::hostsim::d3d12 {

namespace {
// Room for a minute of presents at 60 Hz up front, so a run allocates little as it goes.
constexpr std::size_t kReserved = 4096;
}  // namespace

D3d12Records::D3d12Records()
    : presents(kReserved), gpu_copies(kReserved), displays(0), present_counts(kReserved),
      readbacks(0) {}

void D3d12Records::SetInfo(D3d12RunInfo info) {
  std::lock_guard lock(mutex_);
  info_ = std::move(info);
}

D3d12RunInfo D3d12Records::Info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void D3d12Records::SetPresenting(D3d12Presenting state) {
  std::lock_guard lock(mutex_);
  presenting_ = std::move(state);
}

D3d12Presenting D3d12Records::Presenting() const {
  std::lock_guard lock(mutex_);
  return presenting_;
}

}  // namespace vek::hostsim::d3d12
