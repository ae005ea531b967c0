// How late the work after a paced wait ends on Windows (and under Wine), with each scheduling
// request a waiting thread can make: the module's own (the multimedia class scheduler's "Games"
// task, or a raised priority where that is missing: "module"), the "Pro Audio" task ("proaudio"),
// THREAD_PRIORITY_TIME_CRITICAL ("timecritical") and nothing ("normal").
//
// Each strategy runs a thread of its own that waits with the module's paced wait for targets 60 Hz
// apart, then does --work-us of work: a loop of a count measured before the runs to take that long
// on a quiet core, so that a preemption inside it makes it end later. Start lateness is the wait's
// end minus its target; end lateness the work's end minus the target minus the work's length.
// Each runs on the machine as it is ("idle") and beside one spinning thread per core ("busy").
//   vekgpu-wait-bench [--seconds S=5] [--work-us N=1000] [--busy THREADS=cores]
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "graphics/clock.h"
#include "graphics/paced_wait.h"
#include "hostsim/spin_load.h"
#include "percentile.h"

namespace vek::gpu {
namespace {

constexpr std::int64_t kPeriodNs = 16'666'667;
constexpr std::int64_t kUs = 1000;

enum class Strategy { kModule, kProAudio, kTimeCritical, kNormal };
constexpr Strategy kStrategies[] = {Strategy::kModule, Strategy::kProAudio, Strategy::kTimeCritical,
                                    Strategy::kNormal};
const char* Name(Strategy strategy) {
  switch (strategy) {
    case Strategy::kModule:
      return "module";
    case Strategy::kProAudio:
      return "proaudio";
    case Strategy::kTimeCritical:
      return "timecritical";
    case Strategy::kNormal:
      return "normal";
  }
  return "?";
}

// What the thread asked for came through: true where the system said so.
bool Schedule(Strategy strategy) {
  switch (strategy) {
    case Strategy::kModule: {
      const detail::WaitingThreadSchedule granted = detail::RequestWaitingThreadSchedule();
      return granted.multimedia || granted.priority;
    }
    case Strategy::kProAudio: {
      using AvSetFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
      HMODULE library = LoadLibraryW(L"avrt.dll");
      if (library == nullptr) return false;
      const auto set = reinterpret_cast<AvSetFn>(
          reinterpret_cast<void (*)()>(GetProcAddress(library, "AvSetMmThreadCharacteristicsW")));
      DWORD task_index = 0;
      return set != nullptr && set(L"Pro Audio", &task_index) != nullptr;
    }
    case Strategy::kTimeCritical:
      return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
    case Strategy::kNormal:
      return true;
  }
  return false;
}

// The work: `count` steps of a loop the optimiser keeps.
void Work(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) asm volatile("" ::: "memory");
}

// The loop count that takes `work_ns` on this core when nothing else runs: the fastest of a few
// tries, so that a preemption during the measurement does not make the work shorter later.
std::uint64_t Calibrate(std::int64_t work_ns) {
  constexpr std::uint64_t kProbe = 10'000'000;
  std::int64_t best = INT64_MAX;
  for (int i = 0; i < 7; ++i) {
    const std::int64_t begin = SteadyNow();
    Work(kProbe);
    best = std::min(best, SteadyNow() - begin);
  }
  return static_cast<std::uint64_t>(static_cast<double>(kProbe) * static_cast<double>(work_ns) /
                                    static_cast<double>(best));
}

struct Row {
  bool granted = false;
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;
};

Row Run(Strategy strategy, double seconds, std::int64_t work_ns, std::uint64_t work_count) {
  Row row;
  std::thread thread([&] {
    row.granted = Schedule(strategy);
    detail::SystemWaitClock clock;
    detail::PacedWaitPolicy policy(clock);
    const auto frames = static_cast<int>(seconds * 1e9 / kPeriodNs);
    // Half a second to settle before the measured frames.
    const std::int64_t first = SteadyNow() + 500'000'000;
    for (int frame = -30; frame < frames; ++frame) {
      const std::int64_t target = first + std::int64_t{frame} * kPeriodNs;
      (void)policy.Wait(target, std::stop_token());
      const std::int64_t started = SteadyNow();
      Work(work_count);
      const std::int64_t ended = SteadyNow();
      if (frame < 0) continue;
      row.start.push_back(started - target);
      row.end.push_back(ended - target - work_ns);
    }
  });
  thread.join();
  return row;
}

}  // namespace
}  // namespace vek::gpu

int main(int argc, char** argv) {
  using namespace vek::gpu;
  double seconds = 5.0;
  std::int64_t work_us = 1000;
  unsigned busy = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atof(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--work-us") == 0) {
      work_us = std::atoll(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--busy") == 0) {
      busy = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: vekgpu-wait-bench [--seconds S] [--work-us N] [--busy N]\n");
      return 2;
    }
  }
  if (seconds <= 0 || work_us < 0) {
    std::fprintf(stderr, "--seconds must be positive, --work-us not negative\n");
    return 2;
  }
  const std::uint64_t count = Calibrate(work_us * kUs);
  std::printf("%-12s %-5s %9s %9s %9s %9s %s\n", "strategy", "load", "p50 us", "p99 us", "end p50",
              "end p99", "granted");
  for (const char* load : {"idle", "busy"}) {
    vek::hostsim::SpinLoad spinning(std::strcmp(load, "busy") == 0 ? busy : 0);
    for (const Strategy strategy : kStrategies) {
      Row row = Run(strategy, seconds, work_us * kUs, count);
      std::printf("%-12s %-5s %9.1f %9.1f %9.1f %9.1f %s\n", Name(strategy), load,
                  PercentileUs(row.start, 0.5), PercentileUs(row.start, 0.99),
                  PercentileUs(row.end, 0.5), PercentileUs(row.end, 0.99),
                  row.granted ? "yes" : "no");
      std::fflush(stdout);
    }
  }
  return 0;
}
