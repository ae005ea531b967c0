// The presentation thread's nice value on Linux: setpriority on the thread's own id, where the
// process's limits allow it, else RealtimeKit's MakeThreadHighPriority; read back either way.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "graphics/realtime_kit.h"
#include "graphics/thread_weight.h"
#include "host/format.h"

#if defined(__linux__)
#include <linux/capability.h>
#endif

namespace vek::gpu::detail {
namespace {

#if defined(__linux__)
std::optional<std::uint64_t> NiceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return 0;  // unknown: as if nothing were allowed
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}
#endif

}  // namespace

#if defined(__linux__)
bool HasNiceCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}
#endif

ThreadWeight RaiseThreadWeight(std::uint64_t thread, int wanted, RealtimeKit* kit) {
  ThreadWeight weight;
#if defined(__linux__)
  // On Linux a nice value is the thread's own, set and read through its kernel id.
  const auto tid = static_cast<id_t>(thread);
  const auto read_back = [tid]() -> std::optional<int> {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (nice == -1 && errno != 0) return std::nullopt;
    return nice;
  };
  const std::optional<int> current = read_back();
  if (!current) {
    weight.refusal = Format("its nice value is unreadable ({})", std::strerror(errno));
    return weight;
  }
  weight.nice = *current;
  const std::optional<std::uint64_t> limit = NiceLimit();
  std::string own;
  const WeightPlan plan = PlanThreadWeight(wanted, *current, limit, HasNiceCapability());
  switch (plan) {
    case WeightPlan::kKeep:
      weight.source = WeightSource::kAlready;
      return weight;
    case WeightPlan::kOwnLimit:
    case WeightPlan::kOwnCapability: {
      if (setpriority(PRIO_PROCESS, tid, wanted) == 0) {
        // What the kernel holds is what is logged.
        weight.nice = read_back().value_or(*current);
        if (weight.nice <= wanted) {
          weight.source =
              plan == WeightPlan::kOwnLimit ? WeightSource::kLimit : WeightSource::kCapability;
          return weight;
        }
        own = Format("setpriority left nice {}", weight.nice);
      } else {
        // Refused all the same (a security module, a container's filter): RealtimeKit may still.
        own = Format("setpriority: {}", std::strerror(errno));
      }
      break;
    }
    case WeightPlan::kAskRealtimeKit:
      own = DescribeOwnNiceRefusal(LowestNiceAllowed(limit), *current);
      break;
  }
  if (kit == nullptr) {
    weight.refusal = own;
    return weight;
  }
  const RealtimeKitAnswer answer = kit->MakeThreadHighPriority(thread, wanted);
  weight.nice = read_back().value_or(weight.nice);
  if (answer.granted && weight.nice <= wanted) {
    weight.source = WeightSource::kRealtimeKit;
    return weight;
  }
  weight.refusal =
      Format("{}; {}: {}", own, kit->route().name,
             answer.granted ? Format("it answered yes, and the nice value is {}", weight.nice)
                            : answer.error);
#else
  (void)thread;
  (void)wanted;
  (void)kit;
  weight.refusal = "no nice value for a single thread on this system";
#endif
  return weight;
}

ThreadWeight RaiseThreadWeight(int wanted) {
#if defined(__linux__)
  RealtimeKit kit(DefaultRealtimeKitRoute());
  return RaiseThreadWeight(static_cast<std::uint64_t>(syscall(SYS_gettid)), wanted, &kit);
#else
  return RaiseThreadWeight(0, wanted, nullptr);
#endif
}

}  // namespace vek::gpu::detail
