// How well the presentation thread paces presents, and what its waiting costs.
//
// A graphics system's presentation thread runs against a simulated 60 Hz driver with pacing on;
// each present's lateness is its start time minus its target (the vblank it follows plus the
// pacing offset), both from the driver's present records. Two baselines run the same schedule on
// a thread of their own: sleeping straight to the target with SleepFor alone ("sleep"), and
// spinning the whole way on the clock with yields ("spin"). Each strategy runs on the machine as
// it is and again beside N threads spinning at the same priority.
//
// CPU time is the waiting thread's own clock (pthread_getcpuclockid), read at the start and end of
// the measured stretch; the module's presentation thread is found from inside its present hook.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/pacing.h"
#include "host/format.h"
#include "host/platform.h"
#include "hostsim/simulated_driver.h"

namespace vek::gpu {
namespace {

constexpr double kVblankHz = 60.0;
constexpr std::int32_t kPacingOffsetUs = 5000;
constexpr std::uint32_t kVblankTimeout = 100;  // as the presentation loop passes it
// Presents before this are not measured: the thread settles, the first frames arrive.
constexpr std::chrono::milliseconds kWarmUp{500};
// How long the module's presentation thread may take to reach its first present.
constexpr std::chrono::seconds kFirstPresentTimeout{5};

enum class Strategy { kModule, kSleep, kSpin };
const char* Name(Strategy strategy) {
  switch (strategy) {
    case Strategy::kModule:
      return "module";
    case Strategy::kSleep:
      return "sleep";
    case Strategy::kSpin:
      return "spin";
  }
  return "?";
}

struct RunResult {
  Strategy strategy;
  const char* load;
  double p50_us = 0.0;
  double p99_us = 0.0;
  double max_us = 0.0;
  double cpu_pct = 0.0;
  std::size_t presents = 0;
};

std::int64_t ThreadCpuNs(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) throw std::runtime_error("no thread CPU clock");
  timespec time{};
  if (clock_gettime(clock, &time) != 0) throw std::runtime_error("thread CPU clock unreadable");
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// The measured stretch of one run: the waiting thread's CPU time over the wall time, and which
// present records fall inside.
struct Stretch {
  std::size_t first_present = 0;
  std::size_t end_present = 0;
  double cpu_pct = 0.0;
};

Stretch Measure(hostsim::SimulatedGpu& gpu, pthread_t thread, double seconds) {
  std::this_thread::sleep_for(kWarmUp);
  Stretch stretch;
  const std::int64_t cpu_begin = ThreadCpuNs(thread);
  const std::int64_t wall_begin = SteadyNow();
  stretch.first_present = gpu.PresentCount();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stretch.end_present = gpu.PresentCount();
  const std::int64_t cpu_end = ThreadCpuNs(thread);
  const std::int64_t wall_end = SteadyNow();
  stretch.cpu_pct =
      100.0 * static_cast<double>(cpu_end - cpu_begin) / static_cast<double>(wall_end - wall_begin);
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
  system.SetPresentHook([&](IDriverPresentation&) {
    if (!found.load(std::memory_order_relaxed)) {
      thread = pthread_self();
      found.store(true, std::memory_order_release);
    }
  });
  if (!system.AttachDriver(&driver)) throw std::runtime_error("attach failed");
  const std::int64_t give_up = SteadyNow() + std::chrono::nanoseconds(kFirstPresentTimeout).count();
  while (!found.load(std::memory_order_acquire)) {
    if (SteadyNow() > give_up) throw std::runtime_error("the presentation thread never presented");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Stretch stretch = Measure(gpu, thread, seconds);
  system.DetachDriver();
  return stretch;
}

// The baselines: the same schedule as the module's loop (pacing target, the two-period bound),
// with the wait done one way throughout, and nothing else but the present.
void BaselineLoop(std::stop_token stop, hostsim::SimulatedDriver& driver, Strategy strategy) {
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
      } else if (remaining > 0 && strategy == Strategy::kSleep) {
        // Rounded up: SleepFor alone, never short of the target by its rounding.
        platform::SleepFor(std::chrono::microseconds((remaining + 999) / 1000));
      } else if (remaining > 0) {
        while (SteadyNow() < target && !stop.stop_requested()) std::this_thread::yield();
      }
    }
    if (driver.HasFrame()) (void)driver.Present();
  }
}

Stretch RunBaseline(hostsim::SimulatedGpu& gpu, hostsim::SimulatedDriver& driver, Strategy strategy,
                    double seconds) {
  std::jthread thread(BaselineLoop, std::ref(driver), strategy);
  const Stretch stretch = Measure(gpu, thread.native_handle(), seconds);
  thread.request_stop();
  thread.join();
  return stretch;
}

RunResult Run(Strategy strategy, const char* load, double seconds) {
  const auto gpu = std::make_shared<hostsim::SimulatedGpu>(DriverConfig(seconds));
  Stretch stretch;
  {
    hostsim::SimulatedDriver driver(gpu);
    stretch = strategy == Strategy::kModule ? RunModule(*gpu, driver, seconds)
                                            : RunBaseline(*gpu, driver, strategy, seconds);
  }
  std::vector<hostsim::PresentRecord> records = gpu->Presents(stretch.first_present);
  records.resize(std::min(records.size(), stretch.end_present - stretch.first_present));
  std::vector<std::int64_t> lateness;
  for (const hostsim::PresentRecord& record : records) {
    if (record.frame == 0 || record.target_time == 0) continue;  // nothing paced to measure
    lateness.push_back(record.present_time - record.target_time);
  }
  RunResult result{strategy, load};
  result.cpu_pct = stretch.cpu_pct;
  result.presents = lateness.size();
  if (lateness.empty()) return result;
  std::sort(lateness.begin(), lateness.end());
  const auto at = [&](double fraction) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * lateness.size()));
    return lateness[std::clamp<std::size_t>(rank, 1, lateness.size()) - 1] / 1000.0;
  };
  result.p50_us = at(0.50);
  result.p99_us = at(0.99);
  result.max_us = lateness.back() / 1000.0;
  return result;
}

// Threads that keep every core busy at the default priority while they live.
class BusyLoad {
 public:
  explicit BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([](std::stop_token stop) {
        std::uint64_t spins = 0;
        while (!stop.stop_requested()) benchmark_sink_ = ++spins;
      });
    }
  }

 private:
  static inline std::atomic<std::uint64_t> benchmark_sink_{0};
  std::vector<std::jthread> threads_;
};

}  // namespace
}  // namespace vek::gpu

int main(int argc, char** argv) {
  using namespace vek::gpu;
  CLI::App app{
      "Measures how late the presentation thread's paced presents start against a "
      "simulated 60 Hz driver, and what its waiting costs, beside a sleeping and a "
      "spinning baseline."};
  double seconds = 5.0;
  unsigned busy = std::max(1u, std::thread::hardware_concurrency());
  app.add_option("--seconds", seconds, "Measured seconds of each run")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--busy", busy, "Spinning threads beside each load=busy run")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::vector<RunResult> results;
  for (const char* load : {"idle", "busy"}) {
    std::optional<BusyLoad> threads;
    if (std::string(load) == "busy") threads.emplace(busy);
    for (const Strategy strategy : {Strategy::kModule, Strategy::kSleep, Strategy::kSpin}) {
      const RunResult& r = results.emplace_back(Run(strategy, load, seconds));
      std::printf("%s\n", vek::Format("pacing strategy={} load={} p50_us={:.1f} p99_us={:.1f} "
                                      "max_us={:.1f} cpu_pct={:.2f} presents={}",
                                      Name(r.strategy), r.load, r.p50_us, r.p99_us, r.max_us,
                                      r.cpu_pct, r.presents)
                              .c_str());
      std::fflush(stdout);
    }
  }

  std::printf("\n%s\n", vek::Format("{:<8} {:<5} {:>9} {:>9} {:>9} {:>7} {:>8}", "strategy", "load",
                                    "p50 us", "p99 us", "max us", "cpu %", "presents")
                            .c_str());
  for (const RunResult& r : results) {
    std::printf("%s\n", vek::Format("{:<8} {:<5} {:>9.1f} {:>9.1f} {:>9.1f} {:>7.2f} {:>8}",
                                    Name(r.strategy), r.load, r.p50_us, r.p99_us, r.max_us,
                                    r.cpu_pct, r.presents)
                            .c_str());
  }
  const RunResult& module = results[0];
  const RunResult& spin = results[2];
  const bool accurate = module.p99_us <= std::max(1.5 * spin.p99_us, 20.0);
  const bool cheap = module.cpu_pct <= 8.0;
  std::printf("\n%s\n",
              vek::Format("goal at load=idle: module p99 within 1.5x of spin's or 20 us ({}), at "
                          "most 8% of a core ({})",
                          accurate ? "met" : "missed", cheap ? "met" : "missed")
                  .c_str());
  return 0;
}
