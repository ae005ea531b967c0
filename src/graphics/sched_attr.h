#pragma once

// The Linux kernel's struct sched_attr (its first version, 48 bytes), for sched_setattr and
// sched_getattr, which the C library does not declare everywhere. Linux only.

#include <cstdint>

namespace vek::gpu::detail {

struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;  // SCHED_OTHER on 6.12 and later: the fair scheduler's custom slice
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};
static_assert(sizeof(SchedAttr) == 48);

}  // namespace vek::gpu::detail
