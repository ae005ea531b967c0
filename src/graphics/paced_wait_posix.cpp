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
#include <ctime>
#include <optional>

#include "graphics/clock.h"
#include "graphics/log_category.h"
#include "graphics/paced_wait.h"
#include "graphics/realtime_kit.h"
#include "graphics/sched_attr.h"
#include "graphics/thread_weight.h"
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
// A real-time priority where the process's limits grant one (RealtimeAllowed), as a desktop's audio
// group or an administrator sets them.
bool RequestRealtime() {
  const std::optional<RealtimeLimits> limits = SoftRealtimeLimits();
  if (!limits || !RealtimeAllowed(limits->priority, limits->cpu_time)) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_FIFO;
  attr.sched_flags = kResetOnFork;
  attr.sched_priority = kRealtimePriority;
  return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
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

// Claimed by the first presentation thread that logs what its weight came to.
constinit std::atomic<bool> weight_logged{false};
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
  const auto soft = [](const rlimit& l) {
    return l.rlim_cur == RLIM_INFINITY ? std::nullopt : std::optional<std::uint64_t>(l.rlim_cur);
  };
  return RealtimeLimits{soft(priority), soft(cpu_time)};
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

WaitingThreadSchedule RequestWaitingThreadSchedule(int nice, const std::stop_token& stop) {
  WaitingThreadSchedule granted;
#if defined(__linux__)
  granted.timer_slack = prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
  // The thread's own nice value is kept.
  errno = 0;
  const int own_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  // A kernel before 6.12 refuses a runtime for SCHED_OTHER (EINVAL): the thread goes on with the
  // default slice.
  if (own_nice != -1 || errno == 0) granted.short_slice = SetSlice(own_nice, kSliceNs);
  granted.realtime = RequestRealtime();
  if (granted.realtime || nice >= 0) return granted;

  RealtimeKit kit(DefaultRealtimeKitRoute(), stop);
  granted.weight = RaiseThreadWeight(static_cast<std::uint64_t>(syscall(SYS_gettid)), nice, &kit);
  if (granted.weight.Granted() && granted.short_slice) {
    granted.short_slice = !SetSlice(granted.weight.nice, 0);
  }
  if (kLogCategory.IsEnabled(log::Level::kInfo) && !weight_logged.exchange(true)) {
    log::Write(kLogCategory, log::Level::kInfo, "{}", DescribeThreadWeight(granted.weight));
  }
#else
  (void)nice;
  (void)stop;
#endif
  return granted;
}

}  // namespace vek::gpu::detail
