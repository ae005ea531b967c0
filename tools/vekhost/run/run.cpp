#include "tools/vekhost/run/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/format.h"
#include "host/settings.h"
#include "hostsim/host.h"
#include "hostsim/host_errors.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "hostsim/simulated_title.h"
#include "hostsim/spin_load.h"
#include "hostsim/ui_system.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"
#include "tools/vekhost/run/d3d12.h"
#include "tools/vekhost/run/guest_checks.h"
#include "tools/vekhost/run/measuring_ui_system.h"
#include "tools/vekhost/run/messages.h"
#include "tools/vekhost/run/records.h"
#include "tools/vekhost/run/result_files.h"
#include "tools/vekhost/run/summary.h"
#include "tools/vekhost/run/vulkan.h"
#include "tools/vekhost/run/window.h"
#include "tools/vekhost/shared/platform.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The delay after a guest vblank at which the module presents a paced frame: the offset, capped at
// one period, and one whole period for an offset of 0 or less.
std::int64_t PacingDelayNs(int offset_us, std::int64_t period_ns) {
  if (offset_us <= 0) {
    return period_ns;
  }
  return std::min<std::int64_t>(std::int64_t{offset_us} * 1000, period_ns);
}

// The live value of a setting of the registry, parsed back from its text.
template <class T>
T LiveSetting(hostsim::SettingsRegistry& registry, std::string_view full_key, T fallback) {
  auto text = registry.Render(full_key);
  T value = fallback;
  if (!text || !vek::detail::ParseSetting(*text, value)) {
    return fallback;
  }
  return value;
}

// Module calls that must be undone on every way out of the run, last first.
struct ModuleGuard {
  IModule* module = nullptr;
  bool attached = false;
  bool started = false;  // Start was called

  void Stop() {
    if (started) {
      module->Stop();
      started = false;
    }
  }
  void Detach() {
    Stop();
    if (attached) {
      module->Detach();
      attached = false;
    }
  }
  ~ModuleGuard() { Detach(); }
};

}  // namespace

int Run(const Options& o, Console& out) {
  if (!CheckResultFilesWritable(o)) {
    return kExitFailure;
  }

  auto loaded = hostsim::ModuleLoader::Load(o.module_path);
  if (!loaded) {
    PrintError(loaded.error());
    return kExitFailure;
  }
  const char* const identity = loaded->BuildIdentity();
  out.Line(
      Format("module {}, build {}", o.module_path,
             identity != nullptr ? identity : "unknown (VekBuildIdentity gave a null string)"));
  PrintInterfaces(*loaded, out);
  if (o.list_interfaces && !o.list_settings) {
    return kExitOk;
  }
  auto* module = loaded->CreateInterfaceAs<IModule>();
  if (module == nullptr) {
    PrintError("the module answers no vek::IModule version 2");
    return kExitFailure;
  }

  // The host outlives everything the module holds of it: it is declared after the module file
  // and before the guard that detaches the module.
  hostsim::HostOptions host_options;
  host_options.graphics_family = static_cast<std::uint8_t>(o.family);
  hostsim::SimulatedTitleConfig front_buffer;  // the title's display and front buffer only
  ConfigureFrontBuffer(o, front_buffer);
  host_options.guest_memory_bytes = GuestMemoryBytes(front_buffer, host_options.guest_memory_bytes);
  hostsim::Host host(host_options);
  auto log_sink = std::make_shared<ConsoleLogSink>(out);
  host.logger().AddSink(log_sink);
  host.logger().SetDefaultLevel(static_cast<log::Level>(o.log_level));
  host.logger().SetLevel("gpu", static_cast<log::Level>(o.log_level));
  MeasuringUISystem ui;
  host.factory().Add(ui);

  hostsim::SimulatedDriverConfig driver_config;
  driver_config.vblank_hz = o.refresh_hz;
  driver_config.frames = hostsim::FrameSource::kSubmitted;
  driver_config.trace = !o.trace_path.empty();
  hostsim::SimulatedDriverConfig plain_config = driver_config;
  plain_config.xenos = false;
  auto xenos_drivers =
      hostsim::SimulatedDriverFactory::Register(host.drivers(), kXenosDriverName, driver_config);
  auto plain_drivers =
      hostsim::SimulatedDriverFactory::Register(host.drivers(), kPlainDriverName, plain_config);
  // The real host drivers, offered when the run opens a window (none otherwise): D3D12 in the
  // Windows build, Vulkan where the build has it.
  std::unique_ptr<RunHostDriver> d3d12 = RunD3d12::Register(o, host.drivers(), driver_config);
  std::unique_ptr<RunHostDriver> vulkan = RunVulkan::Register(o, host.drivers(), driver_config);
  // The one the module took, once it has started; null for a simulated driver or none.
  RunHostDriver* real = nullptr;

  // The window outlives the module's use of it: declared before the guard that stops the module.
  // It opens with --window before the module starts, or when the module asks for the surface of a
  // real driver it took; a run whose module takes none opens no window.
  std::unique_ptr<RunWindow> window;
  std::optional<Result<>> window_opened;  // the opener's answer, once asked
  const auto open_window = [&]() -> Result<> {
    if (!window_opened) {
      Result<std::unique_ptr<RunWindow>> opened = RunWindow::Open(o, ui);
      if (opened) {
        window = std::move(*opened);
        window_opened.emplace();
        out.Line(
            Format("window: {}x{} '{}'; the title draws each frame into its {}x{} front "
                   "buffers",
                   o.window_width, o.window_height, kWindowTitle, o.title_width, o.title_height));
      } else {
        window_opened = std::unexpected(opened.error());
      }
    }
    return *window_opened;
  };
  ui.SetBeforeSurface([&]() -> Result<> {
    for (RunHostDriver* d : {d3d12.get(), vulkan.get()}) {
      if (d != nullptr && d->Gpu() != nullptr) return open_window();
    }
    return {};
  });
  ModuleGuard guard{module};
  if (auto attached = module->Attach(host.factory()); !attached) {
    PrintError(attached.error());
    return kExitFailure;
  }
  guard.attached = true;

  // "any" is the module's default; without the D3D12 driver (a Windows run with a window) it
  // would select nothing here, so the simulated Xenos driver is set before the --set values.
  const std::string default_driver = Format("gpu.driver={}", d3d12 ? "any" : kXenosDriverName);
  if (auto applied = host.settings().Apply(default_driver); !applied) {
    PrintError(applied.error());
    return kExitFailure;
  }
  for (const std::string& assignment : o.sets) {
    if (auto applied = host.settings().Apply(assignment); !applied) {
      PrintError(Format("--set {} refused: {}", assignment, applied.error().message));
      return kExitUsage;
    }
    // The registry does not hold a setting to its range; the module gets the value as it is.
    std::string key, value;
    SplitSetting(assignment, key, value);
    if (auto warning = RangeWarning(host.settings(), key)) {
      out.Line(Format("warning: --set {}: {}", assignment, *warning));
    }
  }
  if (o.list_settings) {
    PrintSettings(host.settings(), out);
    return kExitOk;
  }

  auto* system = loaded->CreateInterfaceAs<gpu::IGraphicsSystem>();
  auto* control = loaded->CreateInterfaceAs<gpu::IGraphicsControl>();
  if (system == nullptr || control == nullptr) {
    PrintError("the module answers no graphics system or graphics control version 1");
    return kExitFailure;
  }

  // The window asked for with --window, open before the module starts.
  if (o.window) {
    if (Result<> opened = open_window(); !opened) {
      PrintError(opened.error());
      return kExitFailure;
    }
  }

  // The drivers mark each present's target where the module aims it.
  const std::int64_t period_ns = static_cast<std::int64_t>(std::llround(1e9 / o.refresh_hz));
  const int offset_us = LiveSetting(host.settings(), "gpu.present_pacing_offset_us", 5000);
  const bool pacing_on = LiveSetting(host.settings(), "gpu.present_pace_to_guest_vblank", true);
  driver_config.pacing_offset_us = (PacingDelayNs(offset_us, period_ns) + 500) / 1000;
  plain_config.pacing_offset_us = driver_config.pacing_offset_us;
  xenos_drivers->SetConfig(driver_config);
  plain_drivers->SetConfig(plain_config);
  if (d3d12) d3d12->SetGuestConfig(driver_config);
  if (vulkan) vulkan->SetGuestConfig(driver_config);

  // The driver setting once, as the module reads it, then the other settings given.
  std::string sets = Format("gpu.driver={}", host.settings().Render("gpu.driver").value_or("?"));
  for (const std::string& assignment : o.sets) {
    std::string key, value;
    if (SplitSetting(assignment, key, value) && key == "gpu.driver") continue;
    sets += ", " + assignment;
  }
  out.Line(
      Format("starting: family {}, {}; title frames {:.1f} +- {:.1f} ms, guest vblank "
             "{:.2f} Hz, {}{}",
             o.family, sets, o.frame_ms, o.jitter_ms, o.refresh_hz,
             o.seconds > 0 ? Format("{:.1f} s", o.seconds) : "until interrupted",
             o.load > 0 ? Format("; load: {} spinning threads", o.load) : std::string()));
  // The busy machine the run asked for, from before the start until after the stop.
  std::optional<hostsim::SpinLoad> load;
  if (o.load > 0) load.emplace(o.load);

  const std::int64_t start_ns = NowNs();
  const bool vsync = LiveSetting(host.settings(), "gpu.vsync", true);
  // Stop is safe after a failed start, and needed after one that threw with a driver taken.
  guard.started = true;
  if (auto started = module->Start(); !started) {
    PrintError(started.error());
    return kExitFailure;
  }
  // The module attaches a driver without a surface unstarted and does not say why: the window's
  // reason is the runner's to give.
  if (window_opened && !*window_opened) {
    PrintError(window_opened->error());
    return kExitFailure;
  }

  std::shared_ptr<hostsim::SimulatedGpu> gpu;
  if (system->HasDriver()) {
    gpu = xenos_drivers->Latest() != nullptr ? xenos_drivers->Latest() : plain_drivers->Latest();
    for (RunHostDriver* d : {d3d12.get(), vulkan.get()}) {
      if (d != nullptr && d->Gpu() != nullptr) {
        gpu = d->Gpu();
        real = d;
      }
    }
  }
  const std::string runtime = gpu != nullptr ? system->DriverName() : "none";
  out.Line(gpu != nullptr ? Format("graphics driver '{}' ({} Xenos interface)", runtime,
                                   gpu->config().xenos ? "with a" : "without a")
                          : std::string("no graphics driver: the title runs on null graphics"));
  if (real != nullptr) out.Line(real->StartLine());

  hostsim::SimulatedTitleConfig title_config;
  ConfigureFrontBuffer(o, title_config);
  const DisplayMode title_display = title_config.display;
  title_config.frame_mean_ms = o.frame_ms;
  title_config.frame_jitter_ms = o.jitter_ms;
  if (gpu != nullptr) {
    title_config.vblank_origin_ns = gpu->clock_origin_ns();
    title_config.vblank_period_ns = gpu->vblank_period_ns();
    if (!gpu->config().xenos) {
      // Without a Xenos interface the module drops register writes, frame-done included.
      title_config.on_frame_done = [gpu] { gpu->SubmitFrame(); };
    }
  } else {
    title_config.vblank_period_ns = period_ns;
  }
  auto title = std::make_unique<hostsim::SimulatedTitle>(*control, host.guest_memory(),
                                                         std::move(title_config));
  title->Start();

  // Watch, once a second, until the time is up or a signal asks to stop.
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::nanoseconds(static_cast<std::int64_t>(o.seconds * 1e9));
  auto next_status = t0 + std::chrono::seconds(1);
  // The driver's counts at the previous status line, for the counts of the last second.
  std::uint64_t presents_before = 0, dropped_before = 0;
  auto status = [&](std::chrono::steady_clock::time_point now) {
    StatusNumbers n;
    n.elapsed_s = std::chrono::duration<double>(now - t0).count();
    if (o.seconds > 0) {
      n.left_s = std::max(0.0, o.seconds - n.elapsed_s);
    }
    n.module_vblanks_per_s = system->GetPresentStats().presents_last_second;
    if (gpu != nullptr) {
      n.has_driver = true;
      const std::uint64_t presents = gpu->PresentCount();
      const std::uint64_t dropped = gpu->Counters().frames_dropped;
      n.driver_presents = presents - presents_before;
      n.driver_dropped = dropped - dropped_before;
      presents_before = presents;
      dropped_before = dropped;
    }
    out.Status(StatusLine(n));
  };
  std::optional<std::string> window_stop;
  std::optional<std::string> presenting_end;  // the real driver's presenting ended
  while (!platform::StopRequested() && !(window && (window_stop = window->Pump()))) {
    if (real != nullptr && (presenting_end = real->Ended())) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (o.seconds > 0 && now >= end) {
      break;
    }
    if (now >= next_status) {
      status(now);
      next_status += std::chrono::seconds(1);
    }
    auto wake = std::min(next_status, o.seconds > 0 ? end : next_status);
    std::this_thread::sleep_until(std::min(wake, now + std::chrono::milliseconds(50)));
  }
  out.EndStatus();
  if (platform::StopRequested()) {
    out.Line("stopping: interrupted");
  } else if (window_stop) {
    out.Line(Format("stopping: {}", *window_stop));
  } else if (presenting_end) {
    out.Line(Format("stopping: {}", *presenting_end));
  }
  if (real != nullptr && window_stop &&
      (window_stop->find("destroyed") != std::string::npos ||
       window_stop->find("went away") != std::string::npos)) {
    // The window went before the driver's next present could find it gone: that present, a
    // period away, says how presenting ended.
    real->AwaitEnd(std::chrono::milliseconds(500));
  }

  title->Stop();
  const std::optional<std::int64_t> cpu_ns = ui.PresentationCpuNs();
  const std::int64_t cpu_wall_ns = NowNs() - start_ns;
  const gpu::PresentStats final_stats = system->GetPresentStats();
  const std::int64_t stop_ns = NowNs();
  guard.Stop();
  const std::int64_t end_ns = NowNs();
  if (load) {
    out.Line(Format("load: {} spinning threads ran beside the title, {} million spins",
                    load->threads(), load->Spins() / 1'000'000));
    load.reset();
  }
  guard.Detach();

  // Everything the run recorded; the simulations outlive their drivers.
  RunRecord run;
  run.runtime = runtime;
  run.process_id = platform::ProcessId();
  run.start_ns = start_ns;
  run.stop_ns = stop_ns;
  run.end_ns = end_ns;
  run.vsync = vsync;
  run.has_driver = gpu != nullptr;
  if (cpu_ns) {
    run.presentation_cpu_ns = *cpu_ns;
    run.presentation_wall_ns = cpu_wall_ns;
  }
  if (gpu != nullptr) {
    // With pacing off the module aims at no target, so no present can be late against one.
    for (const hostsim::PresentRecord& p : gpu->Presents()) {
      run.presents.push_back(PresentRecord{
          .start_ns = p.present_time,
          .end_ns = p.present_time + p.duration_ns,
          .target_ns = pacing_on ? p.target_time : 0,
          .vblank_index = p.vblank_index,
          .paced = pacing_on && p.vblank_time != 0,
          .frame = p.frame,
      });
    }
    for (const hostsim::ReplacedFrameRecord& r : gpu->ReplacedFrames()) {
      run.replaced_frames.push_back(r.frame);
    }
    for (const hostsim::TraceEvent& e : gpu->Trace()) {
      if (e.kind == hostsim::TraceKind::kGuestVblank) {
        run.vblanks.push_back(e.begin_ns);
      } else {
        run.calls.push_back(CallRecord{e.kind, e.begin_ns, e.begin_ns + e.duration_ns, e.thread});
      }
    }
  }
  if (real != nullptr) real->Fill(run);
  for (const hostsim::TitleFrame& f : title->Frames()) {
    run.frames.push_back(FrameRecord{f.index, f.start_ns, f.done_ns, f.handover_ns});
  }
  const hostsim::SimulatedTitleReport report = title->Report();
  title.reset();

  out.Line(Format("module counted {} guest vblanks; the driver saw {} presents",
                  final_stats.total_presents, run.presents.size()));
  const Summary summary = Summarize(run);
  std::string table = FormatSummary(summary);
  table.pop_back();  // Line ends it
  out.Line(table);

  int exit_code = kExitOk;
  if (run.host_driver) {
    const HostDriverRun& host_driver = *run.host_driver;
    for (const std::string& message : host_driver.validation_messages) {
      out.Line(Format("{} validation: {}", host_driver.name, message));
    }
    if (host_driver.validation_errors > 0) {
      PrintError(Format("the validation layer reported {} errors", host_driver.validation_errors));
      exit_code = kExitFailure;
    }
    if (host_driver.failed) {
      PrintError(Format("{}: {}", host_driver.name, host_driver.end_message));
      exit_code = kExitFailure;
    }
  }
  if (report.display_error) {
    PrintError(Format("the title's display set-up failed {}", ErrorText(*report.display_error)));
    exit_code = kExitFailure;
  }
  const std::uint64_t applied =
      gpu != nullptr ? gpu->CountCalls(hostsim::SimulatedCall::kApplyRequest) : 0;
  if (report.draw_error) {
    PrintError(
        Format("the title could not draw into its front buffer {}", ErrorText(*report.draw_error)));
    exit_code = kExitFailure;
  }
  if (window) {
    out.Line(
        Format("{}; the title drew {} frames into it", window->Summary(), report.frames_drawn));
  }
  out.Line(Format("title: {} frames, {} requests posted, {}", report.frames, report.requests_posted,
                  gpu != nullptr ? Format("{} applied by the driver", applied)
                                 : std::string("none applied (no driver)")));
  if (gpu != nullptr) {
    // A frame finished while an older one still waited for its present replaces it.
    const hostsim::SimulatedGpuCounters counters = gpu->Counters();
    out.Line(
        Format("driver: {} guest vblanks, {} frames finished, {} presented, {} replaced "
               "before their present",
               counters.vblanks, counters.frames_done, counters.frames_presented,
               counters.frames_dropped));
  }
  // Null graphics and the drivers answer the title's registers and write back as each should.
  if (!CheckGuestTraffic(report, gpu.get(), runtime, title_display, host.guest_memory(), out)) {
    exit_code = kExitFailure;
  }
  if (!WriteResultFiles(o, run, summary, real, out)) {
    exit_code = kExitFailure;
  }

  if (auto unloaded = loaded->Unload(); !unloaded) {
    PrintError(unloaded.error());
    exit_code = kExitFailure;
  }
  if (real != nullptr && real->WindowSystemLeft()) {
    // A call of the driver still waits on the window system, over the window's connection, with
    // the driver's objects in its hands: the window is left as it is (closing it would wait on
    // the same server) and the process ends here, before anything that call may touch goes away.
    (void)window.release();
    out.Line("exit: the window system still holds a call of the driver; the window is left open");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace vek::vekhost
