/*
 * Pure decisions and log wording for lowering a thread's nice value, with no system calls.
 * PlanThreadWeight compares the wanted value with the floor from LowestNiceAllowed; the Describe
 * functions turn a refusal or the final result into text.
 */
#include "graphics/thread_weight.h"

#include <algorithm>

#include "host/format.h"

namespace vek::gpu::detail {

int LowestNiceAllowed(std::optional<std::uint64_t> limit) {
  // The kernel allows nice n where 20 - n is at most the limit; 20 is above every nice value, so
  // a limit of 0 allows none.
  if (!limit) return kHighestNice;
  // Clamped to 40 while still 64 bits wide, so a huge limit cannot overflow the cast: 30 gives
  // nice -10, 100 gives -20.
  const std::uint64_t span = std::min<std::uint64_t>(*limit, 20 - kHighestNice);
  return 20 - static_cast<int>(span);
}

WeightPlan PlanThreadWeight(int wanted, int current, std::optional<std::uint64_t> limit,
                            bool capability) {
  if (current <= wanted) return WeightPlan::kKeep;
  // Tested before the capability, so a thread with both gets kOwnLimit. With a limit of 30, -10
  // passes and -11 does not.
  if (wanted >= LowestNiceAllowed(limit)) return WeightPlan::kOwnLimit;
  if (capability) return WeightPlan::kOwnCapability;
  return WeightPlan::kAskRealtimeKit;
}

std::string DescribeOwnNiceRefusal(int lowest, int current) {
  // With a limit of 0 `lowest` is 20, no real nice value, so this branch keeps it out of the text.
  return (lowest >= current ? std::string("RLIMIT_NICE allows no lower nice value")
                            : Format("RLIMIT_NICE allows nice {} at the lowest", lowest)) +
         " and there is no CAP_SYS_NICE";
}

std::string DescribeThreadWeight(const ThreadWeight& weight) {
  switch (weight.source) {
    case WeightSource::kAlready:
      return Format("presentation thread: nice {} already", weight.nice);
    case WeightSource::kLimit:
      return Format("presentation thread: nice {} (RLIMIT_NICE)", weight.nice);
    case WeightSource::kCapability:
      return Format("presentation thread: nice {} (CAP_SYS_NICE)", weight.nice);
    case WeightSource::kRealtimeKit:
      return Format("presentation thread: nice {} (RealtimeKit)", weight.nice);
    case WeightSource::kNone:
      break;
  }
  return Format("presentation thread: nice {} kept, a lower one refused: {}", weight.nice,
                weight.refusal);
}

}  // namespace vek::gpu::detail
