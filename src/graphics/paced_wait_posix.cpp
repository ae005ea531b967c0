// The paced wait's system side on Linux (and other POSIX systems): clock_nanosleep to an absolute
// deadline on the monotonic clock, which is the steady clock's; on Linux the thread's timer slack
// lowered to 1 ns and, where the kernel offers it (6.12 and later), the fair scheduler's custom
// slice of 100 us, so that a thread woken on a busy core preempts the one running there soon, and
// a real-time priority where the system's limits grant one.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "graphics/clock.h"
#include "graphics/paced_wait.h"
#include "graphics/sched_attr.h"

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
  rlimit priority{};
  rlimit cpu_time{};
  if (getrlimit(RLIMIT_RTPRIO, &priority) != 0 || getrlimit(RLIMIT_RTTIME, &cpu_time) != 0) {
    return false;
  }
  const auto limit = [](const rlimit& l) {
    return l.rlim_cur == RLIM_INFINITY ? std::nullopt : std::optional<std::uint64_t>(l.rlim_cur);
  };
  if (!RealtimeAllowed(limit(priority), limit(cpu_time))) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_FIFO;
  attr.sched_flags = kResetOnFork;
  attr.sched_priority = kRealtimePriority;
  return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}
#endif

}  // namespace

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

WaitingThreadSchedule RequestWaitingThreadSchedule() {
  WaitingThreadSchedule granted;
#if defined(__linux__)
  granted.timer_slack = prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
  // The thread's own nice value is kept: sched_setattr sets it too.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  if (nice != -1 || errno == 0) {
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_nice = nice;
    attr.sched_runtime = kSliceNs;
    // A kernel before 6.12 refuses a runtime for SCHED_OTHER (EINVAL): the thread goes on with
    // the default slice.
    granted.short_slice = syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
  }
  granted.realtime = RequestRealtime();
#endif
  return granted;
}

}  // namespace vek::gpu::detail
