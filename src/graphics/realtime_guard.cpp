/*
 * Derives the guard's run bound from the CPU-time limit, refusing limits too short.
 */
#include "graphics/realtime_guard.h"

namespace vek::gpu::detail {

std::optional<std::int64_t> GuardRunBound(std::optional<std::uint64_t> limit_us) {
  if (!limit_us) return kGuardRunNs;
  if (*limit_us < kShortestRtTimeUs) return std::nullopt;
  // Microseconds to nanoseconds: 100'000 gives 25'000'000; at 200'000 the quarter reaches
  // kGuardRunNs.
  const auto quarter = static_cast<std::int64_t>(*limit_us / 4) * 1000;
  return quarter < kGuardRunNs ? quarter : kGuardRunNs;
}

}  // namespace vek::gpu::detail
