// The paced wait: how the presentation thread holds a present until its target time, on time also
// when every core is busy, at a small cost.
//
// The wait sleeps to an absolute deadline a margin before the target, then spins with a pause
// instruction (no yield, which on a busy machine can hand away a whole scheduler slice) until the
// target. The margin is learned from the machine: a ring of the last wake-up overshoots (actual
// wake minus the wake asked for) gives its 99th percentile, plus a little, within bounds. Where the
// spin does not pay (waits that still end late, as on a kernel or load where the thread is
// preempted after it wakes), the wait falls back to sleeping straight to the target for a while,
// then tries the spin again. A long sleep is cut into slices, so that a stop request ends the wait
// within one slice.
//
// The policy here is pure: its clock, its sleep and its pause come through WaitClock, so tests run
// it on a fake clock. SystemWaitClock and RequestWaitingThreadSchedule are the platform's side
// (paced_wait_posix.cpp, paced_wait_win32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "graphics/thread_weight.h"

namespace vek::gpu::detail {

// What the wait runs on. Times are steady-clock nanoseconds.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::int64_t Now() = 0;
  // Sleeps until `deadline` on the same clock; may return a little late, and early only where the
  // system cuts a sleep short (the wait then goes on).
  virtual void SleepUntil(std::int64_t deadline) = 0;
  // One step of a spin: a pause instruction, no call into the system.
  virtual void Pause() = 0;
};

enum class WaitOutcome {
  kNone,     // the target was reached already: no sleep, no spin
  kOnTime,   // waited; ended at most kBadLatenessNs after the target
  kLate,     // waited; ended later than that
  kStopped,  // a stop request ended the wait before the target
};

class PacedWaitPolicy {
 public:
  // The learned margin.
  static constexpr std::size_t kOvershootRing = 128;  // wake-ups remembered
  static constexpr std::size_t kWarmUpSamples = 16;   // fewer than this: kWarmUpMarginNs
  static constexpr std::int64_t kWarmUpMarginNs = 200'000;
  static constexpr std::int64_t kMarginExtraNs = 20'000;  // added to the 99th percentile
  static constexpr std::int64_t kMinMarginNs = 50'000;
  // The upper bound follows the machine's slow wake-ups (one with a 400 us 99th percentile still
  // gets a margin that covers it); it is at most the 1 ms spin of the wait this one replaced.
  static constexpr std::int64_t kMaxMarginNs = 1'000'000;

  // The fallback to sleeping.
  static constexpr std::int64_t kBadLatenessNs = 200'000;  // a wait ending later than this is bad
  static constexpr int kBadWaitsToSleep = 3;               // bad waits of the last 64 that switch
  static constexpr std::int64_t kFirstHoldNs = 1'000'000'000;
  static constexpr std::int64_t kLongestHoldNs = 16'000'000'000;
  // A spin that fails again within this long after it was tried again doubles the next hold; one
  // that lasts longer starts the holds afresh.
  static constexpr std::int64_t kQuickFailNs = 2'000'000'000;

  // The longest single sleep: a stop request is seen within one slice.
  static constexpr std::int64_t kSliceNs = 20'000'000;

  explicit PacedWaitPolicy(WaitClock& clock) : clock_(clock) {}

  // [presentation thread] Returns at `target` or after it, or earlier on a stop request. Without
  // a stop request it never returns before the target.
  WaitOutcome Wait(std::int64_t target, const std::stop_token& stop);

  // The margin the next spinning wait sleeps short of its target by.
  std::int64_t Margin() const;
  // True while the fallback sleeps straight to the target, until SleepingUntil().
  bool Sleeping() const { return sleeping_; }
  std::int64_t SleepingUntil() const { return sleep_until_; }
  // The hold of the latest switch to sleeping; 0 before the first.
  std::int64_t Hold() const { return hold_ns_; }
  std::size_t OvershootCount() const { return overshoot_count_; }

 private:
  void RecordOvershoot(std::int64_t overshoot);
  // After a spinning wait that ended at `now`, `late` or not.
  void JudgeSpin(std::int64_t now, bool late);

  WaitClock& clock_;
  std::array<std::int64_t, kOvershootRing> overshoots_{};
  std::size_t overshoot_count_ = 0;  // samples held, up to the ring's size
  std::size_t overshoot_next_ = 0;   // where the next one goes
  std::uint64_t bad_history_ = 0;    // one bit per spinning wait, newest in bit 0
  bool sleeping_ = false;
  std::int64_t sleep_until_ = 0;
  std::int64_t hold_ns_ = 0;
  bool trying_again_ = false;     // the spin runs again after a hold
  std::int64_t try_started_ = 0;  // when it began to
};

// The system's steady clock, its finest absolute sleep, and the pause instruction.
class SystemWaitClock final : public WaitClock {
 public:
  // [presentation thread] Makes what the sleeps need (a timer, on some systems); allocates
  // nothing, so that the presentation thread cannot fail here.
  SystemWaitClock();
  ~SystemWaitClock() override;
  SystemWaitClock(const SystemWaitClock&) = delete;
  SystemWaitClock& operator=(const SystemWaitClock&) = delete;

  std::int64_t Now() override;
  void SleepUntil(std::int64_t deadline) override;
  void Pause() override;

 private:
  [[maybe_unused]] void* timer_ = nullptr;  // Windows: the waitable timer's handle; else null
};

// How the presentation thread is scheduled, as the environment variable kScheduleVariable chooses
// before the module loads: a real-time policy where it is granted, else the weight (the default);
// the weight only; or neither.
enum class ScheduleMode { kRealtime, kNice, kNormal };
inline constexpr const char* kScheduleVariable = "VEKGPU_PRESENT_SCHEDULING";
struct ScheduleChoice {
  ScheduleMode mode = ScheduleMode::kRealtime;
  bool known = true;  // false: the text was none of realtime, nice and normal (the default stands)
};
// The mode of the variable's text (null or empty: the default).
ScheduleChoice ParseScheduleMode(const char* text);
// [any thread] The variable as the process's first presentation thread read it.
ScheduleChoice ScheduleModeFromEnvironment();

// The real-time priorities asked for, with SCHED_RR: the presentation thread's, the lowest, above
// every thread of the fair scheduler; its guard's one above, so that the guard runs when the
// thread spins on the guard's core (realtime_guard.h).
inline constexpr std::uint32_t kRealtimePriority = 1;
inline constexpr std::uint32_t kGuardPriority = 2;

// Who may grant the real-time policy.
enum class RealtimeSource {
  kNone,
  kLimit,        // RLIMIT_RTPRIO, as a desktop's audio group or an administrator sets it
  kCapability,   // CAP_SYS_NICE
  kRealtimeKit,  // RealtimeKit (or, in a sandbox, the portal)
};
// Where the thread asks, under the soft RLIMIT_RTPRIO `priority_limit` (std::nullopt: unlimited)
// and with or without CAP_SYS_NICE: its own limits where they reach the guard's priority, else
// RealtimeKit.
RealtimeSource PlanRealtime(std::optional<std::uint64_t> priority_limit, bool capability);

// The RLIMIT_RTTIME (soft and hard, microseconds, std::nullopt: unlimited) to set before asking
// RealtimeKit, which serves only a process whose limit is at most `required_us`: both lowered to it
// where the hard limit is higher; never raised. std::nullopt: nothing to change.
struct RtTimeLimit {
  std::uint64_t soft_us;
  std::uint64_t hard_us;
  bool operator==(const RtTimeLimit&) const = default;
};
std::optional<RtTimeLimit> LoweredRtTime(std::optional<std::uint64_t> soft_us,
                                         std::optional<std::uint64_t> hard_us,
                                         std::uint64_t required_us);

// What the system granted of the waiting thread's scheduling request.
struct WaitingThreadSchedule {
  bool timer_slack = false;  // Linux: timer slack lowered to 1 ns
  bool short_slice = false;  // Linux 6.12 and later: the fair scheduler's 100 us custom slice
  RealtimeSource realtime = RealtimeSource::kNone;  // Linux: SCHED_RR kRealtimePriority, guarded
  std::string realtime_refusal;  // without it: why, where it was asked for
  ThreadWeight weight;       // Linux, without real-time: the lowered nice value, or its refusal
  bool multimedia = false;   // Windows: the multimedia class scheduler's "Games" task
  bool priority = false;     // Windows: a raised thread priority, without the scheduler's task
};

// The line logged once per process about the presentation thread's scheduling.
std::string DescribeSchedule(const WaitingThreadSchedule& granted, ScheduleChoice choice);

class RealtimeGuard;

struct ScheduleRequest {
  ScheduleChoice choice;
  int nice = kPresentationNice;  // the weight asked for without real-time (0: none)
  std::stop_token stop;          // ends a wait for RealtimeKit within kBusPollSliceNs
  // Needed for real-time: started here when real-time is granted, it guards the thread for as long
  // as it lives (the caller keeps it until the thread has no more use of it). Without one no
  // real-time is asked for.
  RealtimeGuard* guard = nullptr;
  bool log = true;  // the outcome is logged once per process
};

#if defined(__linux__)
// The process's soft limits of the real-time priority and of real-time CPU time (microseconds)
// (std::nullopt: unlimited), and the hard limit of the latter.
struct RealtimeLimits {
  std::optional<std::uint64_t> priority;
  std::optional<std::uint64_t> cpu_time;
  std::optional<std::uint64_t> cpu_time_hard;
};
// [any thread] The limits as they are now; std::nullopt when the system does not tell.
std::optional<RealtimeLimits> SoftRealtimeLimits();
#endif

// [presentation thread; may block for RealtimeKit's answer, each step of it bounded and a stop
// request seen within kBusPollSliceNs (realtime_kit.h)] Asks, once, for the scheduling that
// keeps the calling thread's wake-ups and the work after them on time; whatever the system refuses
// is gone without. What is granted lasts until the thread ends (or, for real-time, until its guard
// moves it to the fair class). On Linux, in this order: SCHED_RR kRealtimePriority with
// SCHED_RESET_ON_FORK by the process's own limits, else through RealtimeKit (RLIMIT_RTTIME lowered
// to what it requires); else the nice value `nice` (RaiseThreadWeight), and where that is granted
// the custom slice is given back: with the weight, the short slice only cuts the work after the
// wait into pieces. What was granted is read back from the kernel, never taken from an answer.
WaitingThreadSchedule RequestWaitingThreadSchedule(const ScheduleRequest& request);

}  // namespace vek::gpu::detail
