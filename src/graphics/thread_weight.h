// The presentation thread's scheduling weight: a lower nice value, so that the driver's work after
// a paced wait (a copy and a queue submission, or milliseconds of CPU on a software device) keeps
// the core it woke on when every core is busy, rather than being preempted for a scheduler tick.
//
// A thread may lower its nice value only where the system allows it: the process's own limits
// (RLIMIT_NICE, as an administrator sets it in limits.conf, or CAP_SYS_NICE), or else RealtimeKit,
// the desktop's D-Bus system service that lowers a thread's nice value for audio and games without
// privilege. A nice value cannot starve the machine as a real-time policy can (the fair scheduler
// still shares the core), so no further guard is needed. The value is asked for whole or not at
// all: a nice value half-way down does not keep the work on time on a busy core.
//
// The rule here is pure; RaiseThreadWeight, its system side, is in thread_weight_posix.cpp, and the
// D-Bus client it asks RealtimeKit through, loaded at run time, in realtime_kit_posix.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek::gpu::detail {

// The nice value the presentation thread asks for: the value at which its work stays on time on a
// busy machine, inside RealtimeKit's usual floor (-15).
inline constexpr int kPresentationNice = -10;

// The nice values the kernel knows.
inline constexpr int kHighestNice = -20;
inline constexpr int kLowestNice = 19;

// The lowest nice value that the soft RLIMIT_NICE `limit` lets an unprivileged thread set
// (std::nullopt: unlimited): 20 - limit, within the kernel's range.
int LowestNiceAllowed(std::optional<std::uint64_t> limit);

// How the thread gets to `wanted`.
enum class WeightPlan {
  kKeep,            // at `wanted` or lower already, or `wanted` is no raise: nothing is asked
  kOwnLimit,        // RLIMIT_NICE allows it
  kOwnCapability,   // CAP_SYS_NICE allows it
  kAskRealtimeKit,  // the process may not: RealtimeKit is asked
};

// What the thread at nice `current` asks for to reach `wanted`, under the soft RLIMIT_NICE `limit`
// (std::nullopt: unlimited) and with or without CAP_SYS_NICE.
WeightPlan PlanThreadWeight(int wanted, int current, std::optional<std::uint64_t> limit,
                            bool capability);

// Who granted the weight.
enum class WeightSource {
  kNone,         // nothing was granted; `refusal` says why
  kAlready,      // the thread had it before it asked
  kLimit,        // RLIMIT_NICE
  kCapability,   // CAP_SYS_NICE
  kRealtimeKit,  // RealtimeKit, over the system bus
};

struct ThreadWeight {
  WeightSource source = WeightSource::kNone;
  int nice = 0;         // the thread's nice value afterwards
  std::string refusal;  // with kNone: what refused it, and why
  bool Granted() const { return source != WeightSource::kNone; }
};

// The line the module logs once about it: "presentation thread: nice -10 (RealtimeKit)".
std::string DescribeThreadWeight(const ThreadWeight& weight);

// Why the process's own limits cannot take a thread at nice `current` lower, where RLIMIT_NICE
// allows `lowest` at the lowest and there is no CAP_SYS_NICE.
std::string DescribeOwnNiceRefusal(int lowest, int current);

class RealtimeKit;

// [any thread] Whether the calling thread holds CAP_SYS_NICE in its effective set. Linux only.
bool HasNiceCapability();

// [any thread of the process; blocks for RealtimeKit's answer, each step bounded] Lowers the nice
// value of `thread` (a kernel thread id of this process) to `wanted` (nothing if `wanted` is no
// raise): by the process's own limits where they allow it, else through `kit` where it is given and
// the service answers. What the thread's nice value is afterwards is read back: a service that
// answers without acting is a refusal. A refusal leaves the thread as it was. Linux only.
ThreadWeight RaiseThreadWeight(std::uint64_t thread, int wanted, RealtimeKit* kit);
// [the thread itself] The same for the calling thread, through a connection to RealtimeKit of its
// own that no stop request ends.
ThreadWeight RaiseThreadWeight(int wanted);

}  // namespace vek::gpu::detail
