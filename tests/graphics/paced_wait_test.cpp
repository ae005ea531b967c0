// The paced wait's policy on a fake clock (the learned margin, the fallback to sleeping and its
// holds, slices and stops), and the system's clock on a real thread.
#include "graphics/paced_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>  // clock_gettime with the thread CPU clock, also on mingw-w64

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "graphics/clock.h"
#include "graphics/realtime_guard.h"
#include "host/format.h"

namespace vek::gpu::detail {
namespace {

constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kFrame = 16'666'667;
using Policy = PacedWaitPolicy;

// A clock that moves only when the wait sleeps or pauses. Each sleep ends `overshoot` after its
// deadline (or `early` before it, once, when set); each pause takes `pause_ns`.
class FakeClock final : public WaitClock {
 public:
  std::int64_t now = 1000 * kSecond;
  std::int64_t overshoot = 0;
  std::int64_t early = 0;  // the next sleep returns this long before its deadline
  std::int64_t pause_ns = 1 * kUs;
  struct Sleep {
    std::int64_t from, deadline;
  };
  std::vector<Sleep> sleeps;
  int pauses = 0;
  std::function<void()> on_sleep;  // runs at the start of each sleep

  std::int64_t Now() override { return now; }
  void SleepUntil(std::int64_t deadline) override {
    sleeps.push_back({now, deadline});
    if (on_sleep) on_sleep();
    if (early > 0) {
      now = std::max(now, deadline - early);
      early = 0;
    } else {
      now = std::max(now, deadline + overshoot);
    }
  }
  void Pause() override {
    ++pauses;
    now += pause_ns;
  }
};

// One 60 Hz frame: a wait for a target 5 ms ahead whose sleep overshoots by `overshoot`, then the
// clock moves on to 5 ms before the next frame's target.
WaitOutcome Frame(Policy& policy, FakeClock& clock, std::int64_t overshoot) {
  clock.overshoot = overshoot;
  const std::int64_t target = clock.now + 5 * kMs;
  const WaitOutcome outcome = policy.Wait(target, std::stop_token());
  EXPECT_GE(clock.now, target);
  clock.now = std::max(clock.now, target + kFrame - 5 * kMs);
  return outcome;
}

// An overshoot that makes a spinning wait late whatever its margin, and one that keeps it on time.
constexpr std::int64_t kBadOvershoot = Policy::kMaxMarginNs + Policy::kBadLatenessNs + 1;
constexpr std::int64_t kGoodOvershoot = 10 * kUs;

TEST(PacedWaitPolicyTest, MarginIsTheNinetyNinthPercentileOfRecentWakeUpsWithinBounds) {
  const struct {
    const char* name;
    std::vector<std::int64_t> overshoots;  // in order, one per wait
    std::int64_t margin;
  } cases[] = {
      {"none known", {}, 200 * kUs},
      {"15 known: still warming up", std::vector<std::int64_t>(15, 100 * kUs), 200 * kUs},
      {"16 known", std::vector<std::int64_t>(16, 100 * kUs), 120 * kUs},
      {"lower bound", std::vector<std::int64_t>(16, 0), 50 * kUs},
      {"just above the lower bound", std::vector<std::int64_t>(16, 31 * kUs), 51 * kUs},
      {"upper bound", std::vector<std::int64_t>(16, 5 * kMs), 1 * kMs},
      {"upper bound reached", std::vector<std::int64_t>(16, 980 * kUs), 1 * kMs},
      {"a slow machine's wake-ups are covered", std::vector<std::int64_t>(16, 400 * kUs),
       420 * kUs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Policy policy(clock);
    for (const std::int64_t overshoot : c.overshoots) {
      clock.overshoot = overshoot;
      // The fallback to sleeping may switch on: the ring is kept either way.
      const std::int64_t target = clock.now + 10 * kMs;
      policy.Wait(target, std::stop_token());
      clock.now += 10 * kMs;
    }
    EXPECT_EQ(policy.OvershootCount(), c.overshoots.size());
    EXPECT_EQ(policy.Margin(), c.margin);
  }
}

TEST(PacedWaitPolicyTest, PercentileIsTheNearestRankOfTheLastHundredAndTwentyEight) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::int64_t>> runs;  // (count, overshoot), in order
    std::int64_t margin;
  } cases[] = {
      // Of up to 99, the largest; from 100 on, the second largest (of 128, rank 127).
      {"16: the largest counts", {{15, 10 * kUs}, {1, 300 * kUs}}, 320 * kUs},
      {"99: the largest counts", {{98, 10 * kUs}, {1, 300 * kUs}}, 320 * kUs},
      {"100: one outlier is left out", {{99, 10 * kUs}, {1, 300 * kUs}}, 50 * kUs},
      {"128: one outlier is left out", {{127, 10 * kUs}, {1, 300 * kUs}}, 50 * kUs},
      {"128: two are not", {{126, 10 * kUs}, {2, 300 * kUs}}, 320 * kUs},
      {"older than 128 are forgotten", {{128, 300 * kUs}, {128, 100 * kUs}}, 120 * kUs},
      {"126 replaced: two old ones still count", {{128, 300 * kUs}, {126, 100 * kUs}}, 320 * kUs},
      {"127 replaced: one old one is left out", {{128, 300 * kUs}, {127, 100 * kUs}}, 120 * kUs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Policy policy(clock);
    for (const auto& [count, overshoot] : c.runs) {
      for (int i = 0; i < count; ++i) {
        clock.overshoot = overshoot;
        policy.Wait(clock.now + 10 * kMs, std::stop_token());
        clock.now += 10 * kMs;
      }
    }
    EXPECT_EQ(policy.Margin(), c.margin);
    EXPECT_FALSE(policy.Sleeping());
  }
}

TEST(PacedWaitPolicyTest, SleepsShortOfTheTargetByTheMarginThenSpinsToIt) {
  FakeClock clock;
  Policy policy(clock);
  for (int i = 0; i < 20; ++i) Frame(policy, clock, 80 * kUs);  // margin 100 us
  ASSERT_EQ(policy.Margin(), 100 * kUs);
  clock.sleeps.clear();
  clock.pauses = 0;
  clock.overshoot = 30 * kUs;
  const std::int64_t target = clock.now + 5 * kMs;
  EXPECT_EQ(policy.Wait(target, std::stop_token()), WaitOutcome::kOnTime);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0].deadline, target - 100 * kUs);
  // Woken 70 us before the target: 70 pauses of 1 us, the last one at the target.
  EXPECT_EQ(clock.pauses, 70);
  EXPECT_EQ(clock.now, target);
}

TEST(PacedWaitPolicyTest, NeverEndsBeforeTheTargetWhenTheSleepReturnsEarly) {
  FakeClock clock;
  Policy policy(clock);
  clock.early = 3 * kMs;  // the sleep returns 3 ms short of its deadline, once
  const std::int64_t target = clock.now + 5 * kMs;
  EXPECT_EQ(policy.Wait(target, std::stop_token()), WaitOutcome::kOnTime);
  EXPECT_GE(clock.now, target);
  ASSERT_EQ(clock.sleeps.size(), 2u);  // slept again, to the same deadline
  EXPECT_EQ(clock.sleeps[1].deadline, clock.sleeps[0].deadline);
  EXPECT_EQ(policy.OvershootCount(), 1u);  // the early return is no wake-up sample
}

TEST(PacedWaitPolicyTest, TargetAlreadyReachedNeitherSleepsNorSpins) {
  for (const std::int64_t behind : {std::int64_t{0}, std::int64_t{1}, 5 * kMs}) {
    SCOPED_TRACE(behind);
    FakeClock clock;
    Policy policy(clock);
    EXPECT_EQ(policy.Wait(clock.now - behind, std::stop_token()), WaitOutcome::kNone);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.pauses, 0);
    EXPECT_EQ(policy.OvershootCount(), 0u);
  }
  // Less than the margin ahead: only the spin.
  FakeClock clock;
  Policy policy(clock);
  const std::int64_t target = clock.now + 150 * kUs;
  EXPECT_EQ(policy.Wait(target, std::stop_token()), WaitOutcome::kOnTime);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(clock.pauses, 150);
}

TEST(PacedWaitPolicyTest, LongWaitSleepsInSlicesAndSeesAStopInTheNext) {
  const struct {
    const char* name;
    std::int64_t ahead;
    int stop_at_sleep;  // the stop is requested during this sleep (0: never)
    std::size_t sleeps;
  } cases[] = {
      {"45 ms: two slices and the rest", 45 * kMs, 0, 3},
      {"an hour, stopped in the third slice", 3600 * kSecond, 3, 3},
      {"the largest time there is, stopped in the first", std::numeric_limits<std::int64_t>::max(),
       1, 1},
      {"stopped during the last sleep: the spin sees it", 15 * kMs, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Policy policy(clock);
    std::stop_source stop;
    int sleeps = 0;
    clock.on_sleep = [&] {
      if (++sleeps == c.stop_at_sleep) stop.request_stop();
    };
    const std::int64_t target = c.ahead > std::numeric_limits<std::int64_t>::max() - clock.now
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : clock.now + c.ahead;
    const WaitOutcome outcome = policy.Wait(target, stop.get_token());
    EXPECT_EQ(outcome, c.stop_at_sleep > 0 ? WaitOutcome::kStopped : WaitOutcome::kOnTime);
    ASSERT_EQ(clock.sleeps.size(), c.sleeps);
    for (const FakeClock::Sleep& sleep : clock.sleeps) {
      EXPECT_LE(sleep.deadline - sleep.from, Policy::kSliceNs);
    }
    if (c.stop_at_sleep == 0) {
      EXPECT_EQ(clock.sleeps.back().deadline, target - Policy::kWarmUpMarginNs);
      EXPECT_EQ(policy.OvershootCount(), 1u);  // only the last slice is a wake-up sample
    } else {
      EXPECT_LT(clock.now, target);
      EXPECT_LE(clock.pauses, 0);
    }
  }
}

// The third bad wait of the last 64 (this one among them) switches to sleeping straight to the
// target; fewer, or older ones, do not.
TEST(PacedWaitPolicyTest, ThirdBadWaitOfSixtyFourSwitchesToSleeping) {
  const struct {
    const char* name;
    std::vector<std::pair<int, bool>> runs;  // (count, bad), in order
    bool sleeping;
  } cases[] = {
      {"two bad", {{2, true}}, false},
      {"three bad in a row", {{3, true}}, true},
      {"three bad among 64", {{1, true}, {61, false}, {2, true}}, true},
      {"the first bad one 65 waits back", {{1, true}, {62, false}, {2, true}}, false},
      {"two bad, then many good ones, then one", {{2, true}, {40, false}, {1, true}}, true},
      {"only good ones", {{200, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Policy policy(clock);
    for (const auto& [count, bad] : c.runs) {
      for (int i = 0; i < count; ++i) {
        EXPECT_FALSE(policy.Sleeping());
        EXPECT_EQ(Frame(policy, clock, bad ? kBadOvershoot : kGoodOvershoot),
                  bad ? WaitOutcome::kLate : WaitOutcome::kOnTime);
      }
    }
    EXPECT_EQ(policy.Sleeping(), c.sleeping);
    EXPECT_EQ(policy.Hold(), c.sleeping ? 1 * kSecond : 0);
  }
}

// A wait is bad when it ends more than 200 us after its target: exactly 200 us is not.
TEST(PacedWaitPolicyTest, BadMeansMoreThanTwoHundredMicrosecondsLate) {
  const struct {
    std::int64_t late;
    WaitOutcome outcome;
    bool sleeping;  // after three such waits
  } cases[] = {
      {Policy::kBadLatenessNs, WaitOutcome::kOnTime, false},
      {Policy::kBadLatenessNs + 1, WaitOutcome::kLate, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late);
    FakeClock clock;
    Policy policy(clock);
    for (int i = 0; i < 3; ++i) {
      // Still warming up: the sleep ends the warm-up margin before the target, plus the overshoot.
      EXPECT_EQ(Frame(policy, clock, Policy::kWarmUpMarginNs + c.late), c.outcome);
    }
    EXPECT_EQ(policy.Sleeping(), c.sleeping);
  }
}

TEST(PacedWaitPolicyTest, SleepingWaitGoesStraightToTheTargetAndStillLearns) {
  FakeClock clock;
  Policy policy(clock);
  for (int i = 0; i < 3; ++i) Frame(policy, clock, kBadOvershoot);
  ASSERT_TRUE(policy.Sleeping());
  const std::size_t known = policy.OvershootCount();
  // Sleeping waits, however late, are not judged: the hold keeps its end.
  const std::int64_t until = policy.SleepingUntil();
  for (int i = 0; i < 20; ++i) {
    clock.sleeps.clear();
    clock.pauses = 0;
    clock.overshoot = i < 10 ? 2 * kMs : 400 * kUs;
    const std::int64_t target = clock.now + 5 * kMs;
    policy.Wait(target, std::stop_token());
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0].deadline, target);
    EXPECT_EQ(clock.pauses, 0);
    clock.now += kFrame - 5 * kMs;
  }
  EXPECT_TRUE(policy.Sleeping());
  EXPECT_EQ(policy.SleepingUntil(), until);
  EXPECT_EQ(policy.OvershootCount(), known + 20);
  // The last 16 were 400 us late (ten of them) and 2 ms (six): the margin knows of both.
  EXPECT_EQ(policy.Margin(), Policy::kMaxMarginNs);
  for (int i = 0; i < 128; ++i) {
    clock.overshoot = 400 * kUs;
    policy.Wait(clock.now + 5 * kMs, std::stop_token());
    clock.now += kFrame - 5 * kMs;
  }
  EXPECT_EQ(policy.Margin(), 420 * kUs);
}

// A spin tried again after a hold that fails within 2 s doubles the next hold, up to 16 s; one that
// holds up for longer starts them at 1 s again.
TEST(PacedWaitPolicyTest, HoldsDoubleWhileTheSpinFailsSoonAndStartAfreshAfterALongTry) {
  FakeClock clock;
  Policy policy(clock);
  std::vector<std::int64_t> holds;
  // Every wait bad: the spin fails three frames after each try.
  const auto fail_until_switch = [&] {
    for (int i = 0; i < 3; ++i) {
      Frame(policy, clock, kBadOvershoot);
      ASSERT_EQ(policy.Sleeping(), i == 2);
    }
    holds.push_back(policy.Hold());
  };
  const auto sleep_out_the_hold = [&] {
    const std::int64_t start = clock.now;
    while (clock.now < policy.SleepingUntil()) {
      ASSERT_TRUE(policy.Sleeping());
      Frame(policy, clock, kBadOvershoot);
    }
    // Over by less than a frame: the hold was as long as it said.
    EXPECT_LT(clock.now - start, policy.Hold() + kFrame);
  };
  for (int i = 0; i < 6; ++i) {
    fail_until_switch();
    sleep_out_the_hold();
  }
  EXPECT_EQ(holds, (std::vector<std::int64_t>{1 * kSecond, 2 * kSecond, 4 * kSecond, 8 * kSecond,
                                              16 * kSecond, 16 * kSecond}));

  // A try that fails after 1.9 s still doubles; one that lasts 2.1 s starts afresh.
  holds.clear();
  const auto good_for = [&](std::int64_t how_long) {
    const std::int64_t start = clock.now;
    while (clock.now - start < how_long) Frame(policy, clock, kGoodOvershoot);
  };
  good_for(1900 * kMs - 3 * kFrame);
  fail_until_switch();
  sleep_out_the_hold();
  good_for(2100 * kMs);
  fail_until_switch();
  sleep_out_the_hold();
  fail_until_switch();
  EXPECT_EQ(holds, (std::vector<std::int64_t>{16 * kSecond, 1 * kSecond, 2 * kSecond}));
}

TEST(ScheduleTest, RealtimeByTheOwnLimitsWhereTheyReachTheGuardElseRealtimeKit) {
  constexpr std::optional<std::uint64_t> kUnlimited;
  const struct {
    std::optional<std::uint64_t> priority;
    bool capability;
    RealtimeSource source;
  } cases[] = {
      {kUnlimited, false, RealtimeSource::kLimit}, {99, false, RealtimeSource::kLimit},
      {2, false, RealtimeSource::kLimit},          {2, true, RealtimeSource::kLimit},
      {1, false, RealtimeSource::kRealtimeKit},    {1, true, RealtimeSource::kCapability},
      {0, true, RealtimeSource::kCapability},      {0, false, RealtimeSource::kRealtimeKit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("priority={} capability={}", c.priority.value_or(~0ull), c.capability));
    EXPECT_EQ(PlanRealtime(c.priority, c.capability), c.source);
  }
}

// RLIMIT_RTTIME for RealtimeKit: lowered to what it requires wherever the hard limit lies above,
// never raised.
TEST(ScheduleTest, RealtimeCpuTimeIsLoweredToWhatRealtimeKitRequiresNeverRaised) {
  constexpr std::optional<std::uint64_t> kUnlimited;
  constexpr std::uint64_t kRequired = 200'000;
  const struct {
    std::optional<std::uint64_t> soft, hard;
    std::optional<RtTimeLimit> set;
  } cases[] = {
      {kUnlimited, kUnlimited, RtTimeLimit{kRequired, kRequired}},
      {50'000, kUnlimited, RtTimeLimit{50'000, kRequired}},
      {300'000, 400'000, RtTimeLimit{kRequired, kRequired}},
      {kRequired, kRequired, std::nullopt},
      {100'000, 150'000, std::nullopt},
      {kRequired, kRequired + 1, RtTimeLimit{kRequired, kRequired}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("soft={} hard={}", c.soft.value_or(~0ull), c.hard.value_or(~0ull)));
    EXPECT_EQ(LoweredRtTime(c.soft, c.hard, kRequired), c.set);
  }
}

TEST(ScheduleTest, GuardBoundFitsWellInsideTheRealtimeCpuTimeLimit) {
  const struct {
    std::optional<std::uint64_t> limit_us;
    std::optional<std::int64_t> bound_ns;
  } cases[] = {
      {std::nullopt, kGuardRunNs},
      {200'000, kGuardRunNs},
      {100'000, 25'000'000},
      {kShortestRtTimeUs, 5'000'000},
      {kShortestRtTimeUs - 1, std::nullopt},
      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit_us.value_or(~0ull));
    EXPECT_EQ(GuardRunBound(c.limit_us), c.bound_ns);
  }
}

TEST(ScheduleTest, VariableChoosesTheModeAndAnUnknownTextKeepsTheDefault) {
  const struct {
    const char* text;
    ScheduleMode mode;
    bool known;
  } cases[] = {
      {nullptr, ScheduleMode::kRealtime, true}, {"", ScheduleMode::kRealtime, true},
      {"realtime", ScheduleMode::kRealtime, true}, {"nice", ScheduleMode::kNice, true},
      {"normal", ScheduleMode::kNormal, true},     {"Nice", ScheduleMode::kRealtime, false},
      {"fifo", ScheduleMode::kRealtime, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    const ScheduleChoice choice = ParseScheduleMode(c.text);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.known, c.known);
  }
}

TEST(ScheduleTest, LoggedLineSaysWhatWasGrantedAndWhatWasRefused) {
  WaitingThreadSchedule realtime;
  realtime.realtime = RealtimeSource::kRealtimeKit;
  WaitingThreadSchedule weighted;
  weighted.weight = {WeightSource::kCapability, -10, ""};
  weighted.realtime_refusal = "why not";
  const ScheduleChoice by_default;
  const struct {
    const WaitingThreadSchedule& granted;
    ScheduleChoice choice;
    const char* line;
  } cases[] = {
      {realtime, by_default, "presentation thread: real-time SCHED_RR 1 (RealtimeKit)"},
      {weighted, by_default,
       "presentation thread: nice -10 (CAP_SYS_NICE); real-time refused: why not"},
      {weighted, {ScheduleMode::kNice, true},
       "presentation thread: nice -10 (CAP_SYS_NICE); real-time not asked for "
       "(VEKGPU_PRESENT_SCHEDULING=nice)"},
      {WaitingThreadSchedule{}, {ScheduleMode::kNormal, true},
       "presentation thread: normal scheduling (VEKGPU_PRESENT_SCHEDULING=normal)"},
      {realtime, {ScheduleMode::kRealtime, false},
       "presentation thread: real-time SCHED_RR 1 (RealtimeKit) (VEKGPU_PRESENT_SCHEDULING is "
       "none of realtime, nice, normal)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DescribeSchedule(c.granted, c.choice), c.line);
  }
}

// On a real thread, with the system's clock and sleep: never before the target, whatever the time
// left, and a stop request ends a long wait soon (the bound is loose for a loaded machine; the
// slices are the fake clock's test).
TEST(PacedWaitSystemTest, NeverReturnsBeforeTheTargetAndStopsALongWait) {
  SystemWaitClock clock;
  Policy policy(clock);
  std::mt19937 random(9);
  std::uniform_int_distribution<std::int64_t> ahead(-100 * kUs, 3 * kMs);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t target = SteadyNow() + ahead(random);
    const WaitOutcome outcome = policy.Wait(target, std::stop_token());
    const std::int64_t end = SteadyNow();
    ASSERT_GE(end, target) << "wait " << i;
    if (outcome == WaitOutcome::kNone) {
      EXPECT_LT(end - target, 100 * kMs);
    }
  }

  std::stop_source stop;
  const std::int64_t target = SteadyNow() + 10 * kSecond;
  std::atomic<std::int64_t> requested{0};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    requested = SteadyNow();
    stop.request_stop();
  });
  EXPECT_EQ(policy.Wait(target, stop.get_token()), WaitOutcome::kStopped);
  const std::int64_t ended = SteadyNow();
  stopper.join();
  EXPECT_LT(ended - requested.load(), 2 * kSecond);
}

// The CPU time the calling thread has used, in nanoseconds.
std::int64_t ThreadCpuNow() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<std::int64_t>(used.tv_sec) * kSecond + used.tv_nsec;
}

// The system's sleep ends at its deadline or after it, never before, whatever the deadline's
// fraction of a second: a sleep that ended early would leave the wait to spin its way to the
// target, on time but at the cost of a core.
TEST(PacedWaitSystemTest, SleepNeverEndsBeforeItsDeadline) {
  SystemWaitClock clock;
  for (const std::int64_t ahead : {1 * kUs, 150 * kUs, 999 * kUs, 1500 * kUs, 2 * kMs + 345 * kUs,
                                   7 * kMs, 12 * kMs + 1, 25 * kMs}) {
    const std::int64_t deadline = clock.Now() + ahead;
    clock.SleepUntil(deadline);
    const std::int64_t woke = clock.Now();
    EXPECT_GE(woke, deadline) << "a sleep of " << ahead << " ns ended " << deadline - woke
                              << " ns early";
  }
}

// Over many waits the waiting thread sleeps most of the time and spins only its margin (at most
// 1 ms of each 5 ms here): its CPU time stays far below the time that passed. The bound is loose
// for a loaded machine, where a thread that spins gets less than a core, never more.
TEST(PacedWaitSystemTest, WaitingThreadSleepsRatherThanSpins) {
  SystemWaitClock clock;
  Policy policy(clock);
  constexpr int kWaits = 100;
  constexpr std::int64_t kAhead = 5 * kMs;
  const std::int64_t cpu_start = ThreadCpuNow();
  const std::int64_t start = SteadyNow();
  for (int i = 0; i < kWaits; ++i) policy.Wait(SteadyNow() + kAhead, std::stop_token());
  const std::int64_t cpu = ThreadCpuNow() - cpu_start;
  const std::int64_t elapsed = SteadyNow() - start;
  ASSERT_GE(elapsed, kWaits * kAhead);
  EXPECT_LT(cpu, elapsed / 2) << "the thread used " << cpu / kUs << " us of CPU in "
                              << elapsed / kUs << " us";
}

TEST(PacedWaitSystemTest, ScheduleRequestIsGrantedWhatTheSystemOffers) {
  std::jthread thread([] {
    const WaitingThreadSchedule granted = RequestWaitingThreadSchedule(ScheduleRequest{});
#if defined(__linux__)
    EXPECT_TRUE(granted.timer_slack);
#endif
#if defined(_WIN32)
    // The scheduler's task, or else the raised priority: under Wine as on Windows one of them.
    EXPECT_TRUE(granted.multimedia || granted.priority);
#endif
  });
}

}  // namespace
}  // namespace vek::gpu::detail
