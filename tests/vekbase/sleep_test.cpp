/*
 * Times SleepFor with the steady clock: a sleep must never end early, and may end late only within
 * a wide margin. The Linux tests add a second thread, to show that the timer slack changes just
 * for the thread that sleeps and that signals do not shorten the sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/platform.h"

namespace vek::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Generous: a loaded machine may wake a sleeper late, never early.
constexpr Clock::duration kLateSlop = std::chrono::seconds(2);

// The clock is read on both sides of the call, so the result covers the whole sleep plus any delay
// in waking.
Clock::duration TimeOf(microseconds duration) {
  const Clock::time_point start = Clock::now();
  SleepFor(duration);
  return Clock::now() - start;
}

TEST(SleepForTest, SleepsAtLeastTheAskedTime) {
  for (const microseconds duration : {microseconds(1), microseconds(1500), microseconds(20'000)}) {
    SCOPED_TRACE(duration.count());
    const Clock::duration slept = TimeOf(duration);
    EXPECT_GE(slept, duration);
    EXPECT_LT(slept, duration + kLateSlop);
  }
}

TEST(SleepForTest, ZeroOrLessReturnsAtOnce) {
  // The most negative count would overflow 64 bits if it were multiplied by 1000 to get
  // nanoseconds.
  for (const microseconds duration : {microseconds(0), microseconds(-1), microseconds::min()}) {
    SCOPED_TRACE(duration.count());
    EXPECT_LT(TimeOf(duration), kLateSlop);
  }
}

}  // namespace
}  // namespace vek::platform

#if defined(__linux__)
// What only Linux has: per-thread timer slack, and signals that interrupt a sleep.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

namespace vek::platform {
namespace {

TEST(SleepForTest, LowersTheTimerSlackOfTheCallingThreadOnly) {
  const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  int inside = -1;
  // A fresh thread does the sleeping so that the test's own slack can be compared before and
  // after; the join makes reading `inside` safe.
  std::thread([&inside] {
    SleepFor(microseconds(1));
    inside = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  }).join();
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
}

std::atomic<int> signals_handled{0};
// Runs in signal context, so it does no more than bump an atomic.
void CountSignal(int) { signals_handled.fetch_add(1); }

TEST(SleepForTest, SignalsDoNotCutTheSleepShort) {
  struct sigaction action = {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the sleep sees EINTR
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  constexpr microseconds kSleep = milliseconds(200);
  signals_handled.store(0);
  std::atomic<bool> done{false};
  Clock::duration slept{};
  std::thread sleeper([&] {
    slept = TimeOf(kSleep);
    done.store(true);
  });
  // One signal about every 10 ms, so a 200 ms sleep is interrupted many times. The thread is
  // joined only after the loop, which keeps its handle valid for pthread_kill.
  while (!done.load()) {
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(milliseconds(10));
  }
  // Join before restoring the old action: a signal still pending for the sleeper could otherwise
  // meet the default action, which ends the process.
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);

  // Without a handled signal the timing below would prove nothing about interruptions.
  EXPECT_GT(signals_handled.load(), 0);
  EXPECT_GE(slept, kSleep);
  EXPECT_LT(slept, kSleep + kLateSlop);
}

}  // namespace
}  // namespace vek::platform
#endif  // defined(__linux__)
