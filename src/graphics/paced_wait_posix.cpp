// The paced wait's system side on Linux (and other POSIX systems): clock_nanosleep to an absolute
// deadline on the monotonic clock, which is the steady clock's; on Linux the thread's timer slack
// lowered to 1 ns and, where the kernel offers it (6.12 and later), the fair scheduler's custom
// slice of 100 us, so that a thread woken on a busy core preempts the one running there soon, a
// real-time priority where the system's limits grant one, and else a lower nice value
// (thread_weight.h), with which the default slice comes back.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "graphics/clock.h"
#include "graphics/log_category.h"
#include "graphics/paced_wait.h"
#include "graphics/realtime_guard.h"
#include "graphics/realtime_kit.h"
#include "graphics/sched_attr.h"
#include "graphics/thread_weight.h"
#include "host/format.h"
#include "host/log.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vek::gpu::detail {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

#if defined(__linux__)
constexpr unsigned long kTimerSlackNs = 1;
// The custom slice asked for, in nanoseconds.
constexpr std::uint64_t kSliceNs = 100'000;

// The kernel's flag that gives a forked child the default scheduling again.
constexpr std::uint64_t kResetOnFork = 0x01;

// SCHED_RR at `priority` with SCHED_RESET_ON_FORK for `thread` (0: the caller).
bool SetRealtime(std::uint64_t thread, std::uint32_t priority) {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_RR;
  attr.sched_flags = kResetOnFork;
  attr.sched_priority = priority;
  return syscall(SYS_sched_setattr, static_cast<pid_t>(thread), &attr, 0u) == 0;
}

// Whether `thread` is real-time at `priority` now; where a service made it so without
// SCHED_RESET_ON_FORK, the flag is added (turning it on needs no privilege). `error` says what is.
bool ReadBackRealtime(std::uint64_t thread, std::uint32_t priority, std::string& error) {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, static_cast<pid_t>(thread), &attr, sizeof attr, 0u) != 0) {
    error = Format("its policy is unreadable ({})", std::strerror(errno));
    return false;
  }
  if ((attr.sched_policy != SCHED_RR && attr.sched_policy != SCHED_FIFO) ||
      attr.sched_priority != priority) {
    error = Format("the thread's policy is {} {}",
                   attr.sched_policy == SCHED_OTHER ? "SCHED_OTHER" : "another",
                   attr.sched_priority);
    return false;
  }
  if ((attr.sched_flags & kResetOnFork) == 0) {
    attr.size = sizeof attr;
    attr.sched_flags |= kResetOnFork;
    if (syscall(SYS_sched_setattr, static_cast<pid_t>(thread), &attr, 0u) != 0) {
      error = "SCHED_RESET_ON_FORK could not be added";
      return false;
    }
  }
  return true;
}

// Real-time for the calling thread, guarded, where its own limits or RealtimeKit grant it; why
// not into `refusal`.
RealtimeSource RequestRealtime(int own_nice, const ScheduleRequest& request, RealtimeKit& kit,
                               std::string& refusal) {
  const std::optional<RealtimeLimits> limits = SoftRealtimeLimits();
  if (!limits) {
    refusal = "the process's limits are unreadable";
    return RealtimeSource::kNone;
  }
  const auto self = static_cast<std::uint64_t>(syscall(SYS_gettid));
  const int weight_nice = request.choice.mode == ScheduleMode::kRealtime ? request.nice : 0;
  const RealtimeSource plan = PlanRealtime(limits->priority, HasNiceCapability());
  std::optional<std::uint64_t> cpu_time = limits->cpu_time;
  std::string own;
  if (plan != RealtimeSource::kRealtimeKit) {
    const std::optional<std::int64_t> bound = GuardRunBound(cpu_time);
    if (!bound) {
      refusal = Format("RLIMIT_RTTIME of {} us is too short to guard", *cpu_time);
      return RealtimeSource::kNone;
    }
    std::string error;
    const std::optional<std::uint64_t> guard =
        request.guard->Start(*bound, own_nice, weight_nice, error);
    if (!guard) {
      refusal = "no guard: " + error;
      return RealtimeSource::kNone;
    }
    if (SetRealtime(*guard, kGuardPriority) && SetRealtime(0, kRealtimePriority) &&
        ReadBackRealtime(self, kRealtimePriority, error)) {
      return plan;
    }
    own = Format("sched_setattr: {}", error.empty() ? std::strerror(errno) : error.c_str());
    request.guard->Stop();
  } else {
    own = limits->priority && *limits->priority > 0
              ? Format("RLIMIT_RTPRIO allows priority {} only", *limits->priority)
              : std::string("RLIMIT_RTPRIO allows none");
    own += " and there is no CAP_SYS_NICE";
  }

  // RealtimeKit: within its priorities, and with the process's real-time CPU time as it requires.
  const auto failed = [&](const std::string& why) {
    refusal = Format("{}; {}: {}", own, kit.route().name, why);
    request.guard->Stop();
    return RealtimeSource::kNone;
  };
  std::string error;
  const std::optional<std::int64_t> highest = kit.IntegerProperty("MaxRealtimePriority", error);
  if (!highest) return failed(error);
  if (*highest < static_cast<std::int64_t>(kGuardPriority)) {
    return failed(Format("its MaxRealtimePriority is {}", *highest));
  }
  const std::optional<std::int64_t> required = kit.IntegerProperty("RTTimeUSecMax", error);
  if (!required) return failed(error);
  if (*required <= 0) return failed(Format("its RTTimeUSecMax is {}", *required));
  if (const std::optional<RtTimeLimit> lowered =
          LoweredRtTime(limits->cpu_time, limits->cpu_time_hard,
                        static_cast<std::uint64_t>(*required))) {
    const rlimit limit{lowered->soft_us, lowered->hard_us};
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
      return failed(Format("RLIMIT_RTTIME could not be lowered ({})", std::strerror(errno)));
    }
    cpu_time = lowered->soft_us;
  }
  const std::optional<std::int64_t> bound = GuardRunBound(cpu_time);
  if (!bound) return failed(Format("RLIMIT_RTTIME of {} us is too short to guard", *cpu_time));
  const std::optional<std::uint64_t> guard =
      request.guard->Start(*bound, own_nice, weight_nice, error);
  if (!guard) return failed("no guard: " + error);
  RealtimeKitAnswer answer = kit.MakeThreadRealtime(*guard, kGuardPriority);
  if (!answer.granted) return failed(answer.error);
  if (!ReadBackRealtime(*guard, kGuardPriority, error)) {
    return failed("it answered yes for the guard, and " + error);
  }
  answer = kit.MakeThreadRealtime(self, kRealtimePriority);
  if (!answer.granted) return failed(answer.error);
  if (!ReadBackRealtime(self, kRealtimePriority, error)) return failed("it answered yes, and " + error);
  return RealtimeSource::kRealtimeKit;
}

// The fair scheduler's slice of the calling thread at nice `nice`: `slice_ns`, or 0 for the
// default. sched_setattr sets the nice value too, so the thread's own is passed.
bool SetSlice(int nice, std::uint64_t slice_ns) {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = nice;
  attr.sched_runtime = slice_ns;
  return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}

// Claimed by the first presentation thread that logs what its scheduling came to.
constinit std::atomic<bool> schedule_logged{false};
#endif

}  // namespace

#if defined(__linux__)
std::optional<RealtimeLimits> SoftRealtimeLimits() {
  rlimit priority{};
  rlimit cpu_time{};
  if (getrlimit(RLIMIT_RTPRIO, &priority) != 0 || getrlimit(RLIMIT_RTTIME, &cpu_time) != 0) {
    return std::nullopt;
  }
  // The soft limit is the one the kernel enforces; the hard one only bounds how far it may rise.
  const auto value = [](rlim_t l) {
    return l == RLIM_INFINITY ? std::nullopt : std::optional<std::uint64_t>(l);
  };
  return RealtimeLimits{value(priority.rlim_cur), value(cpu_time.rlim_cur),
                        value(cpu_time.rlim_max)};
}
#endif

SystemWaitClock::SystemWaitClock() = default;
SystemWaitClock::~SystemWaitClock() = default;

std::int64_t SystemWaitClock::Now() { return SteadyNow(); }

void SystemWaitClock::SleepUntil(std::int64_t deadline) {
  if (deadline <= 0) return;  // the monotonic clock is past it
  const timespec at{static_cast<time_t>(deadline / kNsPerSecond),
                    static_cast<long>(deadline % kNsPerSecond)};
  // A signal handler cuts the sleep short; the deadline stays, so it goes on to it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void SystemWaitClock::Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

WaitingThreadSchedule RequestWaitingThreadSchedule(const ScheduleRequest& request) {
  WaitingThreadSchedule granted;
#if defined(__linux__)
  granted.timer_slack = prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
  // The thread's own nice value is kept.
  const auto self = static_cast<std::uint64_t>(syscall(SYS_gettid));
  errno = 0;
  int own_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  const bool nice_known = own_nice != -1 || errno == 0;
  if (!nice_known) own_nice = 0;
  // A kernel before 6.12 refuses a runtime for SCHED_OTHER (EINVAL): the thread goes on with the
  // default slice.
  if (nice_known) granted.short_slice = SetSlice(own_nice, kSliceNs);
  // One connection to RealtimeKit for every request, opened only when one is made.
  RealtimeKit kit(DefaultRealtimeKitRoute(), request.stop);
  if (request.choice.mode == ScheduleMode::kRealtime) {
    if (request.guard == nullptr) {
      granted.realtime_refusal = "no guard";
    } else {
      granted.realtime = RequestRealtime(own_nice, request, kit, granted.realtime_refusal);
    }
  }
  if (granted.realtime == RealtimeSource::kNone && request.choice.mode != ScheduleMode::kNormal &&
      request.nice < 0) {
    granted.weight = RaiseThreadWeight(self, request.nice, &kit);
    if (granted.weight.Granted() && granted.short_slice) {
      granted.short_slice = !SetSlice(granted.weight.nice, 0);
    }
  } else {
    granted.weight.nice = own_nice;
  }
  if (request.log && kLogCategory.IsEnabled(log::Level::kInfo) &&
      !schedule_logged.exchange(true)) {
    log::Write(kLogCategory, log::Level::kInfo, "{}", DescribeSchedule(granted, request.choice));
  }
#else
  (void)request;
#endif
  return granted;
}

}  // namespace vek::gpu::detail
