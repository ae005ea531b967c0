// The guard's thread on Linux: the watched thread's CPU clock, its voluntary context switches from
// /proc/self/task/ID/status (the descriptor opened once, read again from its start at each look),
// and sched_setattr on the watched thread's id to move it to the fair class.
#include "graphics/realtime_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <stop_token>
#include <thread>

#include "graphics/log_category.h"
#include "graphics/realtime_kit.h"
#include "graphics/sched_attr.h"
#include "graphics/thread_weight.h"
#include "host/format.h"
#include "host/log.h"

namespace vek::gpu::detail {
namespace {

#if defined(__linux__)
constexpr std::uint64_t kResetOnFork = 0x01;

// The signal of the guard's CPU-time timer: one of the real-time signals, directed at the guard's
// own thread, which blocks it; no other thread ever receives it, so a host's own use of the same
// number is not disturbed.
int GuardSignal() { return SIGRTMIN + 3; }

// Claimed by the first guard that demotes a thread and logs it.
constinit std::atomic<bool> demotion_logged{false};

std::int64_t CpuNs(clockid_t clock) {
  timespec time{};
  if (clock_gettime(clock, &time) != 0) return -1;
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// The thread's count of voluntary context switches (each time it blocked), or -1.
long long VoluntarySwitches(int status_fd) {
  char text[4096];
  const ssize_t got = pread(status_fd, text, sizeof text - 1, 0);
  if (got <= 0) return -1;
  text[got] = '\0';
  static constexpr char kField[] = "voluntary_ctxt_switches:";
  const char* const at = std::strstr(text, kField);
  if (at == nullptr) return -1;
  return std::strtoll(at + sizeof kField - 1, nullptr, 10);
}
#endif

}  // namespace

struct RealtimeGuard::State {
  // Written by Start before the guard's thread starts, then read-only.
  pid_t watched_tid = 0;
  clockid_t watched_clock{};
  int status_fd = -1;
  std::int64_t run_bound_ns = 0;
  int fair_nice = 0;
  int weight_nice = 0;

  std::mutex mutex;
  std::condition_variable started;  // guard_tid was set
  pid_t guard_tid = 0;  // guarded by mutex: the guard thread's id, once it runs
  bool set_up = false;  // guarded by mutex: its timer is armed (with guard_tid)

  std::atomic<bool> stopping{false};  // set by the owner to end the guard's thread

  std::atomic<bool> demoted{false};  // written by the guard's thread
  std::jthread thread;               // last: it starts after the fields above are set

  ~State() {
    if (thread.joinable()) {
      stopping.store(true);
      thread.request_stop();  // ends a RealtimeKit request after a demotion
#if defined(__linux__)
      // Wakes the guard from its wait; the signal is blocked there and goes to no other thread.
      (void)pthread_kill(thread.native_handle(), GuardSignal());
#endif
      thread.join();
    }
    if (status_fd >= 0) close(status_fd);
  }

  // [guard's thread]
  void Run(const std::stop_token& stop) {
#if defined(__linux__)
    // Named, so that it can be told apart in a thread list (and measured).
    (void)prctl(PR_SET_NAME, kGuardThreadName, 0, 0, 0);
    // The guard sleeps until the watched thread has used a look's more CPU: a timer on the
    // thread's CPU clock, whose expiry is a signal directed at the guard's thread alone, blocked
    // there (from its start: Start blocks it around the thread's creation) and taken with
    // sigtimedwait, so no handler is installed anywhere. A thread that blocks each frame as it
    // should wakes the guard a few times a second at most; one that spins, every look.
    sigset_t guard_signal;
    sigemptyset(&guard_signal);
    sigaddset(&guard_signal, GuardSignal());
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = GuardSignal();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer{};
    const bool ready = pthread_sigmask(SIG_BLOCK, &guard_signal, nullptr) == 0 &&
                       timer_create(watched_clock, &event, &timer) == 0;
    {
      std::lock_guard lock(mutex);
      guard_tid = static_cast<pid_t>(syscall(SYS_gettid));
      set_up = ready;
    }
    started.notify_all();
    if (!ready) return;
    struct TimerOwner {
      timer_t timer;
      ~TimerOwner() { timer_delete(timer); }
    } owner{timer};
    // `run_began` is the thread's CPU time when its count of blocks was last seen to change; the
    // CPU since then is its run without blocking, over-counted by the blocks not yet seen and
    // short by at most what it ran between that read of the count and the one before: one look,
    // plus the clock tick by which the kernel checks CPU timers. So the thread is moved after a
    // run of between one bound and one bound plus a look and a tick (50 to about 70 ms).
    long long switches = VoluntarySwitches(status_fd);
    std::int64_t run_began = CpuNs(watched_clock);
    const std::int64_t look_ns = run_bound_ns / 4;
    const auto arm = [&] {
      itimerspec next{};
      next.it_value.tv_sec = static_cast<time_t>(look_ns / 1'000'000'000);
      next.it_value.tv_nsec = static_cast<long>(look_ns % 1'000'000'000);
      return timer_settime(timer, 0, &next, nullptr) == 0;
    };
    if (!arm()) {
      Demote(stop, 0);
      return;
    }
    // Also a look now and then without the timer, should its signal not come.
    constexpr timespec kLongestWait{1, 0};
    for (;;) {
      siginfo_t info{};
      const int taken = sigtimedwait(&guard_signal, &info, &kLongestWait);
      if (stopping.load() || stop.stop_requested()) return;
      if (taken < 0 && errno != EAGAIN) continue;  // EINTR
      const std::int64_t cpu = CpuNs(watched_clock);
      if (cpu < 0) return;  // the thread is gone
      const long long now_switches = VoluntarySwitches(status_fd);
      if (now_switches < 0) {  // unreadable now: the thread is not left unguarded
        Demote(stop, cpu - run_began);
        return;
      }
      if (now_switches != switches) {
        switches = now_switches;
        run_began = cpu;
      }
      if (cpu - run_began < run_bound_ns) {
        if (taken < 0 || arm()) continue;
        Demote(stop, cpu - run_began);  // no timer: the thread is not left unguarded
        return;
      }
      Demote(stop, cpu - run_began);
      return;
    }
#else
    (void)stop;
#endif
  }

#if defined(__linux__)
  // [guard's thread] Moves the watched thread to the fair class, then asks for the weight.
  void Demote(const std::stop_token& stop, std::int64_t ran_ns) {
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_flags = kResetOnFork;
    attr.sched_nice = fair_nice;
    const bool moved = syscall(SYS_sched_setattr, watched_tid, &attr, 0u) == 0;
    demoted.store(moved);
    // The move is made; what follows allocates (the bus messages, the log line), and a refusal of
    // the host's allocator leaves the thread fair without its weight rather than ending the
    // process from the guard's thread.
    try {
      ThreadWeight weight;
      weight.nice = fair_nice;
      weight.refusal = "not asked for";
      if (moved && weight_nice < 0) {
        RealtimeKit kit(DefaultRealtimeKitRoute(), stop);
        weight = RaiseThreadWeight(static_cast<std::uint64_t>(watched_tid), weight_nice, &kit);
      }
      if (kLogCategory.IsEnabled(log::Level::kInfo) && !demotion_logged.exchange(true)) {
        std::string now = DescribeThreadWeight(weight);
        constexpr std::string_view kPrefix = "presentation thread: ";
        if (now.starts_with(kPrefix)) now.erase(0, kPrefix.size());
        if (moved) {
          log::Write(kLogCategory, log::Level::kInfo,
                     "presentation thread: ran {} ms without blocking; moved from real-time to the "
                     "fair class for the rest of its life, {}",
                     ran_ns / 1'000'000, now);
        } else {
          log::Write(kLogCategory, log::Level::kInfo,
                     "presentation thread: ran {} ms without blocking; moving it to the fair class "
                     "failed ({})",
                     ran_ns / 1'000'000, std::strerror(errno));
        }
      }
    } catch (const std::bad_alloc&) {
    }
  }
#endif
};

RealtimeGuard::RealtimeGuard() = default;

RealtimeGuard::~RealtimeGuard() { Stop(); }

std::optional<std::uint64_t> RealtimeGuard::Start(std::int64_t run_bound_ns, int fair_nice,
                                                  int weight_nice, std::string& error) {
  Stop();
#if defined(__linux__)
  auto state = std::make_unique<State>();
  state->watched_tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (pthread_getcpuclockid(pthread_self(), &state->watched_clock) != 0) {
    error = "the thread's CPU clock is unreadable";
    return std::nullopt;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(state->watched_tid));
  state->status_fd = open(path, O_RDONLY | O_CLOEXEC);
  if (state->status_fd < 0 || VoluntarySwitches(state->status_fd) < 0) {
    error = Format("{} is unreadable", path);
    return std::nullopt;
  }
  state->run_bound_ns = run_bound_ns;
  state->fair_nice = fair_nice;
  state->weight_nice = weight_nice;
  State& shared = *state;
  // The guard's thread starts with its timer's signal blocked, so that a stop's wake-up can never
  // meet it unblocked.
  sigset_t guard_signal;
  sigset_t own_mask;
  sigemptyset(&guard_signal);
  sigaddset(&guard_signal, GuardSignal());
  if (pthread_sigmask(SIG_BLOCK, &guard_signal, &own_mask) != 0) {
    error = "the guard's signal cannot be blocked";
    return std::nullopt;
  }
  shared.thread = std::jthread([&shared](const std::stop_token& stop) { shared.Run(stop); });
  (void)pthread_sigmask(SIG_SETMASK, &own_mask, nullptr);
  pid_t guard_tid = 0;
  bool set_up = false;
  {
    std::unique_lock lock(shared.mutex);
    shared.started.wait(lock, [&] { return shared.guard_tid != 0; });
    guard_tid = shared.guard_tid;
    set_up = shared.set_up;
  }
  if (!set_up) {
    error = Format("no timer on the thread's CPU clock ({})", std::strerror(errno));
    return std::nullopt;  // `state` ends the guard's thread
  }
  state_ = state.release();
  return static_cast<std::uint64_t>(guard_tid);
#else
  (void)run_bound_ns;
  (void)fair_nice;
  (void)weight_nice;
  error = "no real-time guard on this system";
  return std::nullopt;
#endif
}

void RealtimeGuard::Stop() {
  delete state_;
  state_ = nullptr;
}

bool RealtimeGuard::Demoted() const { return state_ != nullptr && state_->demoted.load(); }

}  // namespace vek::gpu::detail
