// Allocation and unload: the module's allocations reach the base library's block allocator and
// none is left once it is unloaded; a module left started is torn down at unload, and at the
// process's exit.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/format.h"
#include "tools/vekcheck/module_imports.h"
#include "tools/vekcheck/support.h"
#include "vekbase/block_stats.h"

namespace vek::vekcheck {
namespace {

using memory::GetBlockStats;

// A host the module was unloaded from while attached: its logger and registry still name the
// module's category and settings group, which are gone with the module, so the host must never
// be destroyed. Reachable from here, so that a leak checker does not count it.
std::vector<std::unique_ptr<CheckHost>>& Graveyard() {
  static auto* const hosts = new std::vector<std::unique_ptr<CheckHost>>();
  return *hosts;
}

// Runs the module with a driver until it has presented, and gives the driver.
std::shared_ptr<hostsim::SimulatedGpu> StartAndPresent(CheckContext& ctx, IModule& graphics,
                                                       CheckHost& host) {
  AttachAndStart(ctx, graphics, host, "null");
  const auto gpu = host.Latest();
  ctx.Require(gpu != nullptr, "no driver was made");
  ctx.Require(WaitFor([&] { return gpu->PresentCount() >= 3; }), "no presents within 10 s");
  return gpu;
}

void RoutedToBlockAllocator(CheckContext& ctx) {
  CheckHost host;
  const auto before = GetBlockStats();
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  const auto attached = GetBlockStats();
  ctx.Expect(attached.total_calls > before.total_calls,
             "attach made a graphics system without a call of the block allocator");
  ctx.Expect(attached.live_blocks > before.live_blocks,
             "no block of the block allocator is live while the graphics system exists");
  ctx.Note(Format("attach: {}, {} live",
                  Counted(attached.total_calls - before.total_calls, "block allocator call",
                          "block allocator calls"),
                  Counted(attached.live_blocks - before.live_blocks, "block", "blocks")));
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

void NoneLiveAfterUnload(CheckContext& ctx, bool stop_and_detach) {
  auto host = std::make_unique<CheckHost>();
  const auto before = GetBlockStats();
  {
    hostsim::LoadedModule module = LoadModule(ctx);
    IModule* const graphics = RequireInterface<IModule>(ctx, module);
    StartAndPresent(ctx, *graphics, *host);
    auto* const control = RequireInterface<gpu::IGraphicsControl>(ctx, module);
    control->PostRequest(1, 2);
    auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, module);
    (void)system->GetPresentStats();
    if (stop_and_detach) {
      Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
      Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
      // A fresh system after the detach, and its removal at unload too.
      (void)RequireInterface<gpu::IGraphicsSystem>(ctx, module);
    }
    const auto running = GetBlockStats();
    ctx.Note(Format("{} live before unload",
                    Counted(running.live_blocks - before.live_blocks, "block", "blocks")));
    ctx.Require(Calling(ctx, "unloading the module", [&] { return module.Unload(); }).has_value(),
                "the module does not unload");
  }
  const auto after = GetBlockStats();
  const auto live = static_cast<std::int64_t>(after.live_blocks - before.live_blocks);
  ctx.Expect(after.live_blocks == before.live_blocks,
             Format("{} {} ({} bytes) of the module {} live after unload", live,
                    live == 1 ? "block" : "blocks",
                    static_cast<std::int64_t>(after.live_bytes - before.live_bytes),
                    live == 1 ? "is" : "are"));
  if (!stop_and_detach) Graveyard().push_back(std::move(host));
}

void TearsDownStartedModule(CheckContext& ctx) {
  auto host = std::make_unique<CheckHost>();
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  const auto gpu = StartAndPresent(ctx, *graphics, *host);
  // The host forgets Stop and Detach.
  ctx.Require(Calling(ctx, "unloading the module", [&] { return module.Unload(); }).has_value(),
              "the module does not unload");
  Graveyard().push_back(std::move(host));
  ctx.Expect(!gpu->DriverAlive(), "the driver outlived the unload");
  // The presentation thread ended with it: no present comes after.
  const std::size_t presents = gpu->PresentCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ctx.Expect(gpu->PresentCount() == presents, "presents went on after the unload");
}

// Leaves the module loaded and started; the process's exit tears it down, and the runner judges
// that exit.
void ExitWhileStarted(CheckContext& ctx) {
  auto host = std::make_unique<CheckHost>();
  auto module = std::make_unique<hostsim::LoadedModule>(LoadModule(ctx));
  IModule* const graphics = RequireInterface<IModule>(ctx, *module);
  StartAndPresent(ctx, *graphics, *host);
  // Neither is ever destroyed: the module stays loaded into the exit.
  Graveyard().push_back(std::move(host));
  static auto* const kept = new std::vector<std::unique_ptr<hostsim::LoadedModule>>();
  kept->push_back(std::move(module));
}

// The module's own allocations go to the block allocator; an import of the runtime's allocator
// means some of them do not (a host's allocator may be another than the runtime's).
//
// An ELF module shares its C++ runtime with the process, so each import is the module's own. A
// PE module built with MinGW carries its C++ runtime and thread library in its own file, and
// they take their blocks from the C runtime's heap: a PE file's imports of the C functions cannot
// tell the module's calls from theirs, and are only noted; operator new or delete from a DLL is
// the module's.
void NoRuntimeAllocatorImports(CheckContext& ctx) {
  const auto imports = ReadImportsOfFile(ctx.module_path());
  if (!imports) ctx.Fail(Format("the module's imports cannot be read: {}", imports.error()));
  std::string found, runtime_heap;
  for (const Import& import : *imports) {
    const AllocatorKind kind = RuntimeAllocatorKind(import.name);
    if (kind == AllocatorKind::kNone) continue;
    std::string& list = kind == AllocatorKind::kC && !import.from.empty() ? runtime_heap : found;
    list += list.empty() ? "" : ", ";
    list += import.from.empty() ? import.name : Format("{} from {}", import.name, import.from);
  }
  ctx.Note(Format("{} imports", imports->size()));
  if (!runtime_heap.empty()) {
    ctx.Note(
        Format("C heap functions imported for the runtime linked into the file: {}", runtime_heap));
  }
  ctx.Expect(found.empty(), Format("the module imports the runtime's allocator, where its "
                                   "allocations must reach the block allocator: {}",
                                   found));
}

}  // namespace

void AddAllocationChecks(std::vector<Check>& checks) {
  checks.push_back(Check{.name = "allocation.routed-to-block-allocator",
                         .level = 1,
                         .what = "the module's allocations reach the host's block allocator",
                         .run = &RoutedToBlockAllocator});
  checks.push_back(Check{.name = "allocation.no-runtime-allocator-imports",
                         .level = 1,
                         .what = "the module file imports no malloc, free, operator new or kin",
                         .run = &NoRuntimeAllocatorImports});
  checks.push_back(Check{.name = "allocation.none-live-after-unload",
                         .level = 1,
                         .what = "after start, stop, detach and unload no block is live",
                         .run = [](CheckContext& ctx) { NoneLiveAfterUnload(ctx, true); }});
  checks.push_back(Check{.name = "allocation.none-live-after-unload-while-started",
                         .level = 1,
                         .what = "unloaded while started, no block is live",
                         .run = [](CheckContext& ctx) { NoneLiveAfterUnload(ctx, false); }});
}

void AddUnloadChecks(std::vector<Check>& checks) {
  checks.push_back(Check{.name = "unload.tears-down-started-module",
                         .level = 1,
                         .what = "unloaded while started: the driver destroyed, presents ended",
                         .run = &TearsDownStartedModule});
  checks.push_back(Check{.name = "unload.exit-while-started",
                         .level = 1,
                         .what = "the process exits cleanly with the module loaded and started",
                         .run = &ExitWhileStarted,
                         .judges_process_exit = true});
}

}  // namespace vek::vekcheck
