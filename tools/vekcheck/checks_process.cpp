// What a module does to the process it is loaded into, beyond its interfaces: the host state it
// must leave as it found it over a whole life, the CPU its presentation thread spends in a steady
// run, the memory many starts and stops leave behind, the log records it writes at the host's
// default level, and the scheduling policy of its threads against what the limits grant.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/format.h"
#include "tools/vekcheck/host_state.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using Clock = std::chrono::steady_clock;

// A whole life, each call watched by its step (check.h), and the state before it compared with
// the state after it, for what the module's own threads may change between the calls.
void HostStateOverALife(CheckContext& ctx) {
  const HostState before = CaptureHostState();
  {
    CheckHost host;
    hostsim::LoadedModule module = LoadModule(ctx);
    IModule* const graphics = RequireInterface<IModule>(ctx, module);
    auto* const control = RequireInterface<gpu::IGraphicsControl>(ctx, module);
    AttachAndStart(ctx, *graphics, host, "null");
    const auto gpu = host.Latest();
    ctx.Require(gpu != nullptr, "no driver was made");
    ctx.Expect(WaitFor([&] { return gpu->PresentCount() >= 10; }), "fewer than 10 presents");
    Calling(ctx, "IGraphicsControl::WriteRegister(0x2000, 1)",
            [&] { control->WriteRegister(0x2000, 1); });
    Calling(ctx, "IGraphicsControl::PostRequest(1, 2)", [&] { control->PostRequest(1, 2); });
    Calling(ctx, "IModule::Stop()", [&] { graphics->Stop(); });
    Calling(ctx, "IModule::Detach()", [&] { graphics->Detach(); });
    ctx.Require(Calling(ctx, "unloading the module", [&] { return module.Unload(); }).has_value(),
                "the module does not unload");
  }
  for (const std::string& change : HostStateChanges(before, CaptureHostState())) {
    ctx.Expect(false, "over the module's life, " + change);
  }
}

// Runs the module started on the simulated null driver; `steady` gets the module and its host
// once presents flow, and then it stops.
template <class Steady>
void StartedRun(CheckContext& ctx, Steady steady) {
  CheckHost host;
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  AttachAndStart(ctx, *graphics, host, "null");
  const auto gpu = host.Latest();
  ctx.Require(gpu != nullptr, "no driver was made");
  ctx.Require(WaitFor([&] { return gpu->PresentCount() >= 10; }), "fewer than 10 presents in 10 s");
  steady(host, *gpu);
  Calling(ctx, "IModule::Stop()", [&] { graphics->Stop(); });
  Calling(ctx, "IModule::Detach()", [&] { graphics->Detach(); });
}

// The presentation thread waits for each vblank asleep: the whole process, the simulated driver
// included, spends a small part of one core in a steady run. A thread that spins spends most.
void PresentationCpu(CheckContext& ctx) {
  constexpr double kMaxShare = 0.25;  // of one core; a sound module needs a few per cent
  StartedRun(ctx, [&](CheckHost&, hostsim::SimulatedGpu& gpu) {
    const std::uint64_t presents = gpu.PresentCount();
    const double cpu = ProcessCpuSeconds();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double share = (ProcessCpuSeconds() - cpu) / wall;
    const std::uint64_t frames = gpu.PresentCount() - presents;
    ctx.Note(Format("{:.1f} % of a core over {:.2f} s, {} presents", share * 100, wall, frames));
    ctx.Expect(share <= kMaxShare,
               Format("the process spent {:.0f} % of a core over {:.2f} s of a steady run ({} "
                      "presents), more than {:.0f} %: does the presentation thread wait busily?",
                      share * 100, wall, frames, kMaxShare * 100));
  });
}

// Many starts and stops leave the process's memory where the first few left it.
void MemoryOverStartStop(CheckContext& ctx) {
  constexpr int kWarmUp = 5;
  constexpr int kCycles = 40;
  constexpr std::uint64_t kMaxGrowth = 16u << 20;
  CheckHost host;
  // A driver of its own, of which only the last is kept: the host's own factories keep every
  // driver's records, which would grow with each start.
  std::shared_ptr<hostsim::SimulatedGpu> latest;
  host.host().drivers().Add(
      DriverType::kGraphics, "forgotten", [&](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
        latest = std::make_shared<hostsim::SimulatedGpu>(CheckHost::DefaultDriverConfig());
        return std::make_unique<hostsim::SimulatedDriver>(latest);
      });
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", "forgotten");
  ProcessMemory before;
  for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
    if (cycle == kWarmUp) before = CurrentProcessMemory();
    const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
    ctx.Require(started.has_value(), "start failed: " + ResultText(started));
    const auto gpu = latest;
    ctx.Require(gpu != nullptr && WaitFor([&] { return gpu->PresentCount() >= 1; }),
                "no present within 10 s");
    Calling(ctx, "IModule::Stop()", [&] { graphics->Stop(); });
  }
  latest.reset();
  const ProcessMemory after = CurrentProcessMemory();
  Calling(ctx, "IModule::Detach()", [&] { graphics->Detach(); });
  const auto mib = [](std::uint64_t from, std::uint64_t to) {
    return (static_cast<double>(to) - static_cast<double>(from)) / (1 << 20);
  };
  ctx.Note(Format("over {} starts and stops: mapped {:+.1f} MiB, resident {:+.1f} MiB", kCycles,
                  mib(before.mapped, after.mapped), mib(before.resident, after.resident)));
  for (const auto& [what, from, to] :
       {std::tuple{"mapped", before.mapped, after.mapped},
        std::tuple{"resident", before.resident, after.resident}}) {
    ctx.Expect(to <= from + kMaxGrowth,
               Format("the process's {} memory grew by {:.1f} MiB over {} starts and stops "
                      "(after {} to warm up), more than {} MiB",
                      what, mib(from, to), kCycles, kWarmUp, kMaxGrowth >> 20));
  }
}

// At the host's default level, a steady run writes a record now and then (the pacing statistics
// every 5 s), not a stream of them.
void LogRateAtDefaultLevel(CheckContext& ctx) {
  constexpr double kMaxPerSecond = 5.0;
  StartedRun(ctx, [&](CheckHost& host, hostsim::SimulatedGpu&) {
    const auto count = [&] {
      std::size_t gpu = 0;
      for (const auto& record : host.host().log_capture().Records()) {
        gpu += record.category == "gpu" ? 1 : 0;
      }
      return gpu;
    };
    const std::size_t before = count();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double rate = static_cast<double>(count() - before) / wall;
    ctx.Note(Format("{:.1f} records a second in the gpu category over {:.2f} s", rate, wall));
    ctx.Expect(rate <= kMaxPerSecond,
               Format("{:.0f} log records a second in the gpu category at the host's default "
                      "level over {:.2f} s of a steady run, more than {}",
                      rate, wall, kMaxPerSecond));
  });
}

#if !defined(_WIN32)
// With no real-time priority in the limits, no capability to change scheduling and no system bus,
// nothing grants a real-time policy: no thread may have one, whatever the module tried.
void SchedulingWithinLimits(CheckContext& ctx) {
  if (const auto why = GiveUpRealTime()) ctx.Fail("the check's process " + *why);
  ctx.Require(RealTimeThreads().empty(), "a thread is real-time before the module is loaded");
  StartedRun(ctx, [&](CheckHost&, hostsim::SimulatedGpu& gpu) {
    // Long enough for a presentation thread to ask for a policy and settle.
    const std::uint64_t presents = gpu.PresentCount();
    (void)WaitFor([&] { return gpu.PresentCount() >= presents + 20; });
    for (const std::string& thread : RealTimeThreads()) {
      ctx.Expect(false, Format("{}, where the limits grant no real-time policy (RLIMIT_RTPRIO 0, "
                               "no CAP_SYS_NICE, no system bus)",
                               thread));
    }
  });
}
#endif

}  // namespace

void AddProcessChecks(std::vector<Check>& checks) {
  checks.push_back(Check{.name = "host-state.unchanged-over-a-life",
                         .level = 1,
                         .what = "no call, and no thread of the module, changes the host's state",
                         .run = &HostStateOverALife});
  checks.push_back(Check{.name = "threads.presentation-cpu",
                         .level = 2,
                         .what = "a steady run spends a small part of one core",
                         .run = &PresentationCpu});
  checks.push_back(Check{.name = "allocation.memory-over-start-stop",
                         .level = 2,
                         .what = "40 starts and stops leave mapped and resident memory as they were",
                         .run = &MemoryOverStartStop});
  checks.push_back(Check{.name = "logging.rate-at-default-level",
                         .level = 2,
                         .what = "a steady run writes few log records at the default level",
                         .run = &LogRateAtDefaultLevel});
#if !defined(_WIN32)
  checks.push_back(Check{.name = "threads.scheduling-within-limits",
                         .level = 1,
                         .what = "no thread is real-time where the limits grant none",
                         .run = &SchedulingWithinLimits,
                         .changes_its_process = true});
#endif
}

}  // namespace vek::vekcheck
