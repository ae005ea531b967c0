// How well the presentation thread paces presents, and what its waiting costs.
//
// A graphics system's presentation thread runs against a simulated 60 Hz driver with pacing on;
// each present's lateness is its start time minus its target (the vblank it follows plus the
// pacing offset), both from the driver's present records. The module's thread ("module") has the
// scheduling it asks for itself: real-time where the system grants it, with its guard, whose CPU
// time per present the line gives (guard_us_per_frame). Baselines run the same schedule on a
// thread of their own: sleeping straight to the target with SleepFor alone ("sleep"), spinning the
// whole way on the clock with yields ("spin"), and the wait the module had before, a sleep to 1 ms
// before the target and a yielding spin for the rest ("yield"). Others run the module's wait on a
// baseline thread with other scheduling: the module's own requests without a raised weight, that
// is the timer slack and the 100 us custom slice throughout ("margin"); one that asked for
// SCHED_FIFO ("fifo"); and a lower nice value (--nice, through the module's own request: the
// process's limits, then RealtimeKit) with the default slice ("nice") and with the 100 us slice
// throughout ("niceslice"). By default module, margin, sleep, fifo and nice run; the others only
// when asked for, among them the nice value with the short slice only around the wait
// ("nicewait"), the short slice only around the wait without it ("slice"), and the default slice
// throughout ("noslice"). A refusal leaves a plain thread, and
// its line says so; every line gives the waiting thread's nice value and policy. With --repeat N
// each row runs N times, and the table and the goals take the median and the worst of the runs.
//
// Each strategy runs on the machine as it is ("idle"), beside half as many spinning threads as
// cores ("half"), beside one per core ("busy"), all in the bench's own process, and beside one
// spinning process per core in a session of their own ("other"), as another program is: with the
// kernel's autogroups a session is a scheduler group of its own, and a thread's nice value and
// custom slice only act against the threads of its own group. "busyother" is both busy loads.
//
// With --work-us N the driver spends N microseconds of its thread's CPU time inside each Present,
// as a real driver's submission would; end_p99_us is then the 99th percentile of the present's end
// minus its target minus N: how late the work finished.
//
// CPU time is the waiting thread's own clock (pthread_getcpuclockid), read at the start and end of
// the measured stretch (the work inside Present included); the module's presentation thread is
// found from inside its present hook.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/paced_wait.h"
#include "graphics/pacing.h"
#include "graphics/realtime_guard.h"
#include "graphics/sched_attr.h"
#include "graphics/thread_weight.h"
#include "host/format.h"
#include "host/platform.h"
#include "hostsim/simulated_driver.h"
#include "hostsim/spin_load.h"
#include "percentile.h"

namespace vek::gpu {
namespace {

constexpr double kVblankHz = 60.0;
constexpr std::int32_t kPacingOffsetUs = 5000;
constexpr std::uint32_t kVblankTimeout = 100;  // as the presentation loop passes it
// Presents before this are not measured: the thread settles, the first frames arrive.
constexpr std::chrono::milliseconds kWarmUp{500};
// How long the module's presentation thread may take to reach its first present.
constexpr std::chrono::seconds kFirstPresentTimeout{5};

enum class Strategy {
  kModule,
  kMargin,
  kSleep,
  kSpin,
  kYield,
  kFifo,
  kNice,
  kNiceSlice,
  kNiceWait,
  kSlice,
  kNoSlice
};
constexpr Strategy kAllStrategies[] = {Strategy::kModule, Strategy::kMargin,    Strategy::kSleep,
                                       Strategy::kSpin,   Strategy::kYield,     Strategy::kFifo,
                                       Strategy::kNice,   Strategy::kNiceSlice, Strategy::kNiceWait,
                                       Strategy::kSlice,  Strategy::kNoSlice};
const char* Name(Strategy strategy) {
  switch (strategy) {
    case Strategy::kModule:
      return "module";
    case Strategy::kMargin:
      return "margin";
    case Strategy::kNice:
      return "nice";
    case Strategy::kNiceSlice:
      return "niceslice";
    case Strategy::kNiceWait:
      return "nicewait";
    case Strategy::kSleep:
      return "sleep";
    case Strategy::kSpin:
      return "spin";
    case Strategy::kYield:
      return "yield";
    case Strategy::kFifo:
      return "fifo";
    case Strategy::kSlice:
      return "slice";
    case Strategy::kNoSlice:
      return "noslice";
  }
  return "?";
}

struct RunResult {
  Strategy strategy = Strategy::kModule;
  const char* load = "";
  double p50_us = 0.0;
  double p99_us = 0.0;
  double max_us = 0.0;
  double cpu_pct = 0.0;
  std::size_t presents = 0;
  double end_p99_us = 0.0;  // with work only
  int nice = 0;             // the waiting thread's, during the measured stretch
  int policy = SCHED_OTHER;  // the waiting thread's policy at the stretch's end
  double guard_us_per_frame = -1.0;  // module: the real-time guard's CPU per present; -1: none
  std::string refused;      // what the system refused the strategy, if anything
};

std::int64_t OwnCpuNs() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// The simulated driver with CPU work inside each Present, after the present is recorded: it ends
// once the calling thread has run `work_ns` more, so a preemption inside it makes it end later.
// The end of each present is kept, in order, in room reserved up front.
class WorkingDriver final : public hostsim::SimulatedDriver {
 public:
  WorkingDriver(std::shared_ptr<hostsim::SimulatedGpu> gpu, std::int64_t work_ns,
                std::size_t capacity)
      : SimulatedDriver(std::move(gpu)), work_ns_(work_ns), ends_(capacity) {}

  Result<> Present() override {
    Result<> result = SimulatedDriver::Present();
    if (work_ns_ > 0) {
      const std::int64_t until = OwnCpuNs() + work_ns_;
      while (OwnCpuNs() < until) {
      }
    }
    const std::size_t at = count_.load(std::memory_order_relaxed);
    if (at < ends_.size()) {
      ends_[at] = SteadyNow();
      count_.store(at + 1, std::memory_order_release);
    }
    return result;
  }
  // [after the presenting thread has stopped] The end of present `index`, or 0.
  std::int64_t End(std::size_t index) const {
    return index < count_.load(std::memory_order_acquire) ? ends_[index] : 0;
  }

 private:
  const std::int64_t work_ns_;
  std::vector<std::int64_t> ends_;
  std::atomic<std::size_t> count_{0};
};

std::int64_t ThreadCpuNs(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) throw std::runtime_error("no thread CPU clock");
  timespec time{};
  if (clock_gettime(clock, &time) != 0) throw std::runtime_error("thread CPU clock unreadable");
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::int64_t OwnThreadId() { return static_cast<std::int64_t>(syscall(SYS_gettid)); }

// The measured stretch of one run: the waiting thread's CPU time over the wall time, which present
// records fall inside, and the thread's nice value at its end.
struct Stretch {
  std::size_t first_present = 0;
  std::size_t end_present = 0;
  double cpu_pct = 0.0;
  int nice = 0;
  int policy = SCHED_OTHER;
  double guard_us_per_frame = -1.0;
};

// The CPU time another thread of this process has run, by its kernel id (the scheduler's own
// count, in nanoseconds); -1 when it is gone.
std::int64_t TaskCpuNs(std::int64_t tid) {
  const std::string path = vek::Format("/proc/self/task/{}/schedstat", tid);
  std::FILE* const file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  long long ns = -1;
  if (std::fscanf(file, "%lld", &ns) != 1) ns = -1;
  std::fclose(file);
  return ns;
}

// The kernel id of the module's real-time guard thread, by its name; 0: none.
std::int64_t GuardThreadId() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* const file = std::fopen((entry.path() / "comm").c_str(), "r");
    if (file == nullptr) continue;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (read && std::string(name).starts_with(detail::kGuardThreadName)) {
      return std::stoll(entry.path().filename().string());
    }
  }
  return 0;
}

Stretch Measure(hostsim::SimulatedGpu& gpu, pthread_t thread, std::int64_t tid, double seconds,
                bool with_guard = false) {
  std::this_thread::sleep_for(kWarmUp);
  Stretch stretch;
  const std::int64_t guard = with_guard ? GuardThreadId() : 0;
  const std::int64_t guard_begin = guard != 0 ? TaskCpuNs(guard) : -1;
  const std::int64_t cpu_begin = ThreadCpuNs(thread);
  const std::int64_t wall_begin = SteadyNow();
  stretch.first_present = gpu.PresentCount();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stretch.end_present = gpu.PresentCount();
  const std::int64_t cpu_end = ThreadCpuNs(thread);
  const std::int64_t wall_end = SteadyNow();
  const std::int64_t guard_end = guard != 0 ? TaskCpuNs(guard) : -1;
  stretch.cpu_pct =
      100.0 * static_cast<double>(cpu_end - cpu_begin) / static_cast<double>(wall_end - wall_begin);
  stretch.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  stretch.policy = sched_getscheduler(static_cast<pid_t>(tid)) & ~SCHED_RESET_ON_FORK;
  const std::size_t frames = stretch.end_present - stretch.first_present;
  if (guard_begin >= 0 && guard_end >= guard_begin && frames > 0) {
    stretch.guard_us_per_frame =
        static_cast<double>(guard_end - guard_begin) / 1000.0 / static_cast<double>(frames);
  }
  return stretch;
}

hostsim::SimulatedDriverConfig DriverConfig(double seconds) {
  hostsim::SimulatedDriverConfig config;
  config.vblank_hz = kVblankHz;
  config.pacing_offset_us = kPacingOffsetUs;
  config.present_capacity =
      static_cast<std::size_t>((seconds + 2 * kWarmUp.count() / 1000.0 + 2) * kVblankHz) + 1024;
  return config;
}

Stretch RunModule(hostsim::SimulatedGpu& gpu, hostsim::SimulatedDriver& driver, double seconds) {
  GraphicsSystem system;
  GraphicsSettings& settings = system.GetSettings();
  const auto set = [](SettingBase& setting, const char* text) {
    if (!setting.Parse(text)) throw std::logic_error("setting refused its value");
    setting.Commit();
  };
  set(settings.present_pace_to_guest_vblank, "true");
  set(settings.present_pacing_offset_us, std::to_string(kPacingOffsetUs).c_str());
  set(settings.present_pacing_stats, "false");
  set(settings.frame_limit, "0");

  // The hook runs on the presentation thread: the first call tells which thread that is.
  std::atomic<bool> found{false};
  pthread_t thread{};
  std::int64_t tid = 0;
  system.SetPresentHook([&](IDriverPresentation&) {
    if (!found.load(std::memory_order_relaxed)) {
      thread = pthread_self();
      tid = OwnThreadId();
      found.store(true, std::memory_order_release);
    }
  });
  if (!system.AttachDriver(&driver)) throw std::runtime_error("attach failed");
  const std::int64_t give_up = SteadyNow() + std::chrono::nanoseconds(kFirstPresentTimeout).count();
  while (!found.load(std::memory_order_acquire)) {
    if (SteadyNow() > give_up) throw std::runtime_error("the presentation thread never presented");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Stretch stretch = Measure(gpu, thread, tid, seconds, true);
  system.DetachDriver();
  return stretch;
}

// The fair scheduler's custom slice of the calling thread (Linux 6.12 and later); 0: the default.
// sched_setattr sets the nice value too: the thread's own is kept.
constexpr std::uint64_t kShortSliceNs = 100'000;
void SetCustomSlice(std::uint64_t slice_ns) {
  detail::SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(OwnThreadId()));
  attr.sched_runtime = slice_ns;
  (void)syscall(SYS_sched_setattr, 0, &attr, 0u);
}

// The module's requests without real-time or a weight: the timer slack and the short slice.
void PlainSchedule() {
  detail::ScheduleRequest request;
  request.choice.mode = detail::ScheduleMode::kNormal;
  request.nice = 0;
  request.log = false;
  (void)detail::RequestWaitingThreadSchedule(request);
}

// What a baseline thread tells the run before it begins its loop.
struct BaselineStart {
  std::atomic<bool> ready{false};  // written by the baseline thread; the fields below before it
  std::int64_t tid = 0;
  std::string refused;
};

// The scheduling a baseline asks for before its loop; what the system refused, if anything.
std::string ScheduleBaseline(Strategy strategy, int nice) {
  switch (strategy) {
    case Strategy::kSleep:
    case Strategy::kSpin:
    case Strategy::kYield:
    case Strategy::kModule:
      return {};
    case Strategy::kMargin:
    case Strategy::kSlice:
      PlainSchedule();
      return {};
    case Strategy::kNoSlice:
      PlainSchedule();
      SetCustomSlice(0);
      return {};
    case Strategy::kFifo: {
      PlainSchedule();
      sched_param param{};
      param.sched_priority = 1;
      return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0
                 ? std::string()
                 : "SCHED_FIFO refused: a plain thread";
    }
    case Strategy::kNice:
    case Strategy::kNiceSlice:
    case Strategy::kNiceWait: {
      PlainSchedule();
      const detail::ThreadWeight weight = detail::RaiseThreadWeight(nice);
      if (strategy == Strategy::kNice) SetCustomSlice(0);
      return weight.Granted() ? std::string()
                              : vek::Format("nice {} refused: {}", nice, weight.refusal);
    }
  }
  return {};
}

// The baselines: the same schedule as the module's loop (pacing target, the two-period bound),
// with the wait done one way throughout, and nothing else but the present.
void BaselineLoop(std::stop_token stop, hostsim::SimulatedDriver& driver, Strategy strategy,
                  int nice, BaselineStart* start) {
  start->tid = OwnThreadId();
  start->refused = ScheduleBaseline(strategy, nice);
  start->ready.store(true, std::memory_order_release);
  detail::SystemWaitClock clock;
  detail::PacedWaitPolicy policy(clock);
  // The strategies whose short slice is asked for only around the wait.
  const bool slice_around_wait = strategy == Strategy::kSlice || strategy == Strategy::kNiceWait;
  if (slice_around_wait) SetCustomSlice(0);
  std::int64_t prev_target = 0;
  while (!stop.stop_requested()) {
    const VblankInfo vblank = driver.WaitForVblank(kVblankTimeout);
    if (vblank.signalled == 1 && vblank.vblank_time != 0 && vblank.vblank_period > 0) {
      const std::int64_t target = detail::PacingTarget(vblank.vblank_time, vblank.vblank_period,
                                                       kPacingOffsetUs, prev_target);
      prev_target = target;
      const std::int64_t remaining = target - SteadyNow();
      if (remaining > 2 * vblank.vblank_period) {
        prev_target = 0;
      } else if (remaining > 0) {
        switch (strategy) {
          case Strategy::kSleep:
            // Rounded up: SleepFor alone, never short of the target by its rounding.
            platform::SleepFor(std::chrono::microseconds((remaining + 999) / 1000));
            break;
          case Strategy::kYield:
            // The module's wait before: a coarse sleep to about 1 ms before the target.
            if (remaining > 1'000'000) {
              platform::SleepFor(std::chrono::microseconds((remaining - 1'000'000) / 1000));
            }
            [[fallthrough]];
          case Strategy::kSpin:
            while (SteadyNow() < target && !stop.stop_requested()) std::this_thread::yield();
            break;
          case Strategy::kSlice:
          case Strategy::kNiceWait:
            // The short slice only for the wait: the work after it runs with the default one.
            SetCustomSlice(kShortSliceNs);
            (void)policy.Wait(target, stop);
            SetCustomSlice(0);
            break;
          case Strategy::kMargin:
          case Strategy::kFifo:
          case Strategy::kNoSlice:
          case Strategy::kNice:
          case Strategy::kNiceSlice:
            (void)policy.Wait(target, stop);
            break;
          case Strategy::kModule:
            break;
        }
      }
    }
    if (driver.HasFrame()) (void)driver.Present();
  }
}

Stretch RunBaseline(hostsim::SimulatedGpu& gpu, hostsim::SimulatedDriver& driver, Strategy strategy,
                    int nice, double seconds, std::string& refused) {
  BaselineStart start;
  std::jthread thread(BaselineLoop, std::ref(driver), strategy, nice, &start);
  while (!start.ready.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Stretch stretch = Measure(gpu, thread.native_handle(), start.tid, seconds);
  thread.request_stop();
  thread.join();
  refused = start.refused;
  return stretch;
}

RunResult Run(Strategy strategy, const char* load, int nice, double seconds, std::int64_t work_ns) {
  const hostsim::SimulatedDriverConfig config = DriverConfig(seconds);
  const auto gpu = std::make_shared<hostsim::SimulatedGpu>(config);
  Stretch stretch;
  RunResult result;
  result.strategy = strategy;
  result.load = load;
  std::vector<std::int64_t> ends;
  {
    WorkingDriver driver(gpu, work_ns, config.present_capacity);
    stretch = strategy == Strategy::kModule
                  ? RunModule(*gpu, driver, seconds)
                  : RunBaseline(*gpu, driver, strategy, nice, seconds, result.refused);
    for (std::size_t i = stretch.first_present; i < stretch.end_present; ++i) {
      ends.push_back(driver.End(i));
    }
  }
  std::vector<hostsim::PresentRecord> records = gpu->Presents(stretch.first_present);
  records.resize(std::min(records.size(), stretch.end_present - stretch.first_present));
  std::vector<std::int64_t> lateness;
  std::vector<std::int64_t> end_lateness;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const hostsim::PresentRecord& record = records[i];
    if (record.frame == 0 || record.target_time == 0) continue;  // nothing paced to measure
    lateness.push_back(record.present_time - record.target_time);
    if (i < ends.size() && ends[i] != 0)
      end_lateness.push_back(ends[i] - record.target_time - work_ns);
  }
  result.cpu_pct = stretch.cpu_pct;
  result.nice = stretch.nice;
  result.policy = stretch.policy;
  result.guard_us_per_frame = stretch.guard_us_per_frame;
  result.presents = lateness.size();
  if (lateness.empty()) return result;
  result.p50_us = PercentileUs(lateness, 0.50);
  result.p99_us = PercentileUs(lateness, 0.99);
  result.max_us = lateness.back() / 1000.0;
  result.end_p99_us = PercentileUs(end_lateness, 0.99);
  return result;
}

// Spinning processes in a session of their own, as another program's: a session leader forked from
// the bench, which forks the rest and spins too. Each dies with its parent (PR_SET_PDEATHSIG);
// the object kills the session's process group and reaps them all, the leader's children
// included, through the bench being their subreaper.
class OtherSessionLoad {
 public:
  // [main thread, while no other thread runs: the children fork]
  explicit OtherSessionLoad(unsigned processes) {
    if (processes == 0) return;
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    leader_ = fork();
    if (leader_ < 0) throw std::runtime_error("fork failed");
    if (leader_ == 0) {
      (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      (void)setsid();
      for (unsigned i = 1; i < processes; ++i) {
        if (fork() == 0) {
          (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
          break;
        }
      }
      for (;;) asm volatile("" ::: "memory");
    }
    // The session exists once the leader has called setsid: its process group is its own.
    while (getpgid(leader_) != leader_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Let the leader fork the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~OtherSessionLoad() {
    if (leader_ <= 0) return;
    (void)kill(-leader_, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
  OtherSessionLoad(const OtherSessionLoad&) = delete;
  OtherSessionLoad& operator=(const OtherSessionLoad&) = delete;

 private:
  pid_t leader_ = 0;
};

// Splits "a,b,c" into its names; an empty name is refused.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

const char* PolicyName(int policy) {
  switch (policy) {
    case SCHED_RR:
      return "rr";
    case SCHED_FIFO:
      return "fifo";
    case SCHED_OTHER:
      return "other";
    default:
      return "?";
  }
}

// The runs of one strategy in one load, and their median and worst.
struct Row {
  Strategy strategy = Strategy::kModule;
  const char* load = "";
  std::vector<RunResult> runs;

  double Median(double RunResult::*field) const {
    std::vector<double> values;
    for (const RunResult& r : runs) values.push_back(r.*field);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  double Worst(double RunResult::*field) const {
    double worst = 0.0;
    for (const RunResult& r : runs) worst = std::max(worst, r.*field);
    return worst;
  }
  // Whether every run's waiting thread was real-time.
  bool Realtime() const {
    return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const RunResult& r) {
      return r.policy == SCHED_RR || r.policy == SCHED_FIFO;
    });
  }
};

const Row* Find(const std::vector<Row>& rows, Strategy strategy, const std::string& load) {
  for (const Row& r : rows) {
    if (r.strategy == strategy && load == r.load) return &r;
  }
  return nullptr;
}

void PrintGoal(const std::string& text, bool met) {
  std::printf("%s: %s\n", text.c_str(), met ? "met" : "missed");
}

// The goals for one load, on the worst of the repeated runs, where the run has what they compare:
// the present's start within 20 us at p99; with work, its end within max(50 us, 2x fifo's median)
// of the target; the waiting's CPU (the guard's included) within 1% of a core beyond the work;
// and, where the module's thread was not real-time, no row worse than the wait without a weight
// (margin).
void PrintGoals(const std::vector<Row>& rows, const std::string& load, std::int64_t work_us) {
  const Row* module = Find(rows, Strategy::kModule, load);
  if (module == nullptr) return;
  const Row* fifo = Find(rows, Strategy::kFifo, load);
  const Row* today = Find(rows, Strategy::kMargin, load);
  const double p99 = module->Worst(&RunResult::p99_us);
  PrintGoal(vek::Format("goal load={}: module p99 {:.1f} us (worst of {}) at most 20 us", load, p99,
                        module->runs.size()),
            p99 <= 20.0);
  if (work_us > 0) {
    const double end = module->Worst(&RunResult::end_p99_us);
    const double bound =
        std::max(50.0, fifo != nullptr ? 2.0 * fifo->Median(&RunResult::end_p99_us) : 0.0);
    PrintGoal(vek::Format("goal load={} work_us={}: module end p99 {:.1f} us (worst) at most "
                          "{:.1f} us (max of 50 and 2x fifo's median)",
                          load, work_us, end, bound),
              end <= bound);
  }
  const double work_pct = 60.0 * static_cast<double>(work_us) / 1e6 * 100.0;
  const double guard_pct = std::max(0.0, module->Worst(&RunResult::guard_us_per_frame)) * 60.0 / 1e4;
  const double waiting = module->Worst(&RunResult::cpu_pct) - work_pct + guard_pct;
  PrintGoal(vek::Format("goal load={}: module CPU {:.2f}% of a core beyond the work (worst, the "
                        "guard's {:.3f}% included) at most 1%",
                        load, waiting, guard_pct),
            waiting <= 1.0);
  if (today != nullptr && !module->Realtime()) {
    const double today_waiting = today->Worst(&RunResult::cpu_pct) - work_pct;
    const bool no_worse =
        p99 <= today->Worst(&RunResult::p99_us) &&
        (work_us == 0 ||
         module->Worst(&RunResult::end_p99_us) <= today->Worst(&RunResult::end_p99_us)) &&
        waiting <= today_waiting;
    PrintGoal(vek::Format("goal load={}: without real-time, module no worse than margin", load),
              no_worse);
  }
}

}  // namespace
}  // namespace vek::gpu

int main(int argc, char** argv) {
  using namespace vek::gpu;
  CLI::App app{
      "Measures how late the presentation thread's paced presents start against a "
      "simulated 60 Hz driver, how late the work after them ends, and what the waiting "
      "costs, beside sleeping, spinning, yielding, real-time and nice baselines."};
  double seconds = 5.0;
  unsigned busy = std::max(1u, std::thread::hardware_concurrency());
  std::int64_t work_us = 0;
  int nice = detail::kPresentationNice;
  std::string strategies = "module,margin,sleep,fifo,nice";
  std::string loads = "idle,half,busy,other,busyother";
  unsigned repeat = 1;
  app.add_option("--seconds", seconds, "Measured seconds of each run")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--busy", busy, "Spinning threads beside each load=busy run (half: half as many)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--work-us", work_us, "CPU work inside each Present, microseconds")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{10'000}))
      ->capture_default_str();
  app.add_option("--nice", nice,
                 "The nice value the nice, niceslice and nicewait strategies ask for")
      ->check(CLI::Range(detail::kHighestNice, detail::kLowestNice))
      ->capture_default_str();
  app.add_option("--strategies", strategies,
                 "Strategies to run, in order, of module,margin,sleep,spin,yield,fifo,nice,"
                 "niceslice,nicewait,slice,noslice")
      ->capture_default_str();
  app.add_option("--repeat", repeat,
                 "Runs of each row; the table gives the median and the worst of their figures")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--loads", loads, "Loads to run, in order, of idle,half,busy,other,busyother")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::vector<Strategy> chosen;
  for (const std::string& name : SplitList(strategies)) {
    const auto* found = std::find_if(std::begin(kAllStrategies), std::end(kAllStrategies),
                                     [&](Strategy s) { return name == Name(s); });
    if (found == std::end(kAllStrategies)) {
      std::fprintf(stderr, "--strategies: no strategy '%s'\n", name.c_str());
      return 2;
    }
    chosen.push_back(*found);
  }
  std::vector<const char*> chosen_loads;
  for (const std::string& name : SplitList(loads)) {
    const char* const known[] = {"idle", "half", "busy", "other", "busyother"};
    const auto* found =
        std::find_if(std::begin(known), std::end(known), [&](const char* k) { return name == k; });
    if (found == std::end(known)) {
      std::fprintf(stderr, "--loads: no load '%s'\n", name.c_str());
      return 2;
    }
    chosen_loads.push_back(*found);
  }

  std::vector<Row> rows;
  for (const char* load : chosen_loads) {
    const std::string name = load;
    const unsigned threads = name == "busy" || name == "busyother" ? busy
                             : name == "half"                      ? busy / 2
                                                                   : 0;
    // The other session's processes first: they fork while the bench runs no other thread.
    OtherSessionLoad other(name == "other" || name == "busyother" ? busy : 0);
    vek::hostsim::SpinLoad spinning(threads);
    for (const Strategy strategy : chosen) {
      Row& row = rows.emplace_back();
      row.strategy = strategy;
      row.load = load;
      for (unsigned run = 1; run <= repeat; ++run) {
        const RunResult& r =
            row.runs.emplace_back(Run(strategy, load, nice, seconds, work_us * 1000));
        std::string line = vek::Format(
            "pacing strategy={} load={} run={}/{} p50_us={:.1f} p99_us={:.1f} max_us={:.1f} "
            "cpu_pct={:.2f} presents={} nice={} policy={}",
            Name(r.strategy), r.load, run, repeat, r.p50_us, r.p99_us, r.max_us, r.cpu_pct,
            r.presents, r.nice, PolicyName(r.policy));
        if (work_us > 0) {
          line += vek::Format(" work_us={} end_p99_us={:.1f}", work_us, r.end_p99_us);
        }
        if (r.guard_us_per_frame >= 0) {
          line += vek::Format(" guard_us_per_frame={:.2f}", r.guard_us_per_frame);
        }
        if (!r.refused.empty()) line += " (" + r.refused + ")";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
  }

  double load1 = 0, load5 = 0, load15 = 0;
  if (std::FILE* const file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load1, &load5, &load15) != 3) load1 = load5 = load15 = 0;
    std::fclose(file);
  }
  std::printf("\n%u run(s) a row, %.0f s each, work_us=%lld; load average now %.2f %.2f %.2f\n",
              repeat, seconds, static_cast<long long>(work_us), load1, load5, load15);
  std::printf("%s\n", vek::Format("{:<9} {:<9} {:>15} {:>17} {:>13} {:>8} {:>6} {:>4}", "strategy",
                                    "load", "p99 us med/max", "end p99 med/max", "cpu % med/max",
                                    "guard us", "policy", "nice")
                            .c_str());
  for (const Row& r : rows) {
    const RunResult& last = r.runs.back();
    std::printf(
        "%s\n",
        vek::Format("{:<9} {:<9} {:>15} {:>17} {:>13} {:>8} {:>6} {:>4}", Name(r.strategy), r.load,
                    vek::Format("{:.1f}/{:.1f}", r.Median(&RunResult::p99_us),
                                r.Worst(&RunResult::p99_us)),
                    work_us > 0 ? vek::Format("{:.1f}/{:.1f}", r.Median(&RunResult::end_p99_us),
                                              r.Worst(&RunResult::end_p99_us))
                                : std::string("-"),
                    vek::Format("{:.2f}/{:.2f}", r.Median(&RunResult::cpu_pct),
                                r.Worst(&RunResult::cpu_pct)),
                    last.guard_us_per_frame >= 0
                        ? vek::Format("{:.2f}", r.Median(&RunResult::guard_us_per_frame))
                        : std::string("-"),
                    PolicyName(last.policy), last.nice)
            .c_str());
  }
  std::printf("\n");
  for (const char* load : chosen_loads) PrintGoals(rows, load, work_us);
  return 0;
}
