// No real-time policy is asked for on Windows, so there is nothing to guard.
#include "graphics/realtime_guard.h"

namespace vek::gpu::detail {

RealtimeGuard::RealtimeGuard() = default;
RealtimeGuard::~RealtimeGuard() = default;

std::optional<std::uint64_t> RealtimeGuard::Start(std::int64_t /*run_bound_ns*/, int /*fair_nice*/,
                                                  int /*weight_nice*/, std::string& error) {
  error = "no real-time guard on this system";
  return std::nullopt;
}

void RealtimeGuard::Stop() {}

bool RealtimeGuard::Demoted() const { return false; }

}  // namespace vek::gpu::detail
