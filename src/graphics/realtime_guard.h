// The guard of a real-time presentation thread: whatever a driver does, the thread's real-time
// policy can neither get the process killed by the real-time CPU-time limit (RLIMIT_RTTIME: a
// thread that runs that long without blocking gets SIGXCPU, then SIGKILL) nor keep a core from
// the rest of the machine for long.
//
// The guard is a thread of its own beside the presentation thread, because the presentation thread
// cannot watch itself while it is inside a driver call that does not return, and a signal that
// would act on the thread itself there (SIGXCPU, a CPU-time timer's) needs a signal handler in the
// host's process, which the module never installs. The guard runs at a
// real-time priority one above the presentation thread's, so that a presentation thread spinning on
// the guard's core cannot keep it from running. It sleeps until the watched thread has used a
// quarter of the run bound more CPU (a timer on that thread's CPU clock, whose signal goes to the
// guard's thread alone, blocked there and taken with sigtimedwait: no handler), then reads how
// often the thread has blocked (voluntary context switches, as the kernel counts them): when the
// thread has run kGuardRunNs of CPU without blocking once (by the time the guard sees it, at most
// about 70 ms: realtime_guard_posix.cpp), the guard moves it to the fair class (SCHED_OTHER),
// with the weight where the process's limits or RealtimeKit grant it, and logs that once per
// process. The thread stays there for the rest of its life: a driver that ran that long once
// will do so again. The next presentation thread (the next attached driver) asks afresh.
//
// The presentation thread pays nothing per frame for the guard; the guard's own thread wakes only
// when the watched thread has used that much CPU (a few times a second for a thread that blocks
// each frame, every look for one that spins), and its cost per frame is what
// vekgpu-pacing-bench shows as guard_us_per_frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek::gpu::detail {

// The longest run without blocking before the guard demotes the thread: well inside the 200 ms
// limit RealtimeKit asks for (the guard sees it within one more tick), far above any frame's work.
inline constexpr std::int64_t kGuardRunNs = 50'000'000;
// The guard thread's name, as the system lists it.
inline constexpr const char* kGuardThreadName = "vekgpu-guard";

// The guard's run bound under the soft RLIMIT_RTTIME `limit_us` (std::nullopt: unlimited):
// kGuardRunNs, or a quarter of a lower limit so that ticks and wake-ups still fit before it;
// std::nullopt where the limit is below kShortestRtTimeUs, too short for a frame's work.
inline constexpr std::uint64_t kShortestRtTimeUs = 20'000;
std::optional<std::int64_t> GuardRunBound(std::optional<std::uint64_t> limit_us);

class RealtimeGuard {
 public:
  RealtimeGuard();
  // [presentation thread; blocks until the guard's thread has ended] Stops it.
  ~RealtimeGuard();
  RealtimeGuard(const RealtimeGuard&) = delete;
  RealtimeGuard& operator=(const RealtimeGuard&) = delete;

  // [presentation thread] Starts the guard's thread watching the calling thread, with the run
  // bound `run_bound_ns`; after a demotion the thread gets nice `fair_nice` and then asks for the
  // weight `weight_nice` (0: none). Returns the guard thread's kernel id, whose real-time priority
  // the caller then asks for; std::nullopt with `error` where no guard could start.
  std::optional<std::uint64_t> Start(std::int64_t run_bound_ns, int fair_nice, int weight_nice,
                                     std::string& error);
  // [presentation thread; blocks until the guard's thread has ended] Stops the guard; nothing
  // without one.
  void Stop();
  // [any thread] Whether the guard has moved the thread to the fair class.
  bool Demoted() const;

 private:
  struct State;
  State* state_ = nullptr;  // the guard's thread and what it shares; owned by the caller's thread
};

}  // namespace vek::gpu::detail
