// SleepFor on Linux: clock_nanosleep to an absolute deadline on the monotonic clock, which is the
// steady clock's, with the calling thread's timer slack lowered so that wake-ups come on time.
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

#include "host/platform.h"

namespace vek::platform {
namespace {

// The timer slack asked for, in nanoseconds (the kernel's default is 50 microseconds).
constexpr unsigned long kTimerSlackNs = 1;

// [calling thread] Lowers this thread's timer slack, once per thread.
void LowerTimerSlack() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // A refusal leaves the default slack: the sleeps are then only less precise.
  (void)prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

// The monotonic-clock time `duration` from now, held at the largest time the clock can name.
timespec DeadlineAfter(std::chrono::microseconds duration) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<time_t>::max();
  const std::int64_t whole_seconds = std::chrono::floor<seconds>(duration).count();
  const std::int64_t extra_ns =
      std::chrono::duration_cast<nanoseconds>(duration - seconds(whole_seconds)).count();
  if (whole_seconds >= kMaxSeconds - now.tv_sec - 1) return timespec{kMaxSeconds, 999'999'999};
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(now.tv_sec + whole_seconds);
  deadline.tv_nsec = now.tv_nsec + static_cast<long>(extra_ns);
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_nsec -= 1'000'000'000;
    ++deadline.tv_sec;
  }
  return deadline;
}

}  // namespace

void SleepFor(std::chrono::microseconds duration) {
  if (duration <= std::chrono::microseconds::zero()) return;
  LowerTimerSlack();
  const timespec deadline = DeadlineAfter(duration);
  // A signal handler interrupts the sleep; the deadline stays, so the sleep goes on to it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace vek::platform
