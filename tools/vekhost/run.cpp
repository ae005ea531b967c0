#include "tools/vekhost/run.h"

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
#include "tools/vekhost/csv_writer.h"
#include "tools/vekhost/platform.h"
#include "tools/vekhost/records.h"
#include "tools/vekhost/report.h"
#include "tools/vekhost/result_file.h"
#include "tools/vekhost/run_d3d12.h"
#include "tools/vekhost/run_vulkan.h"
#include "tools/vekhost/run_window.h"
#include "tools/vekhost/summary.h"
#include "tools/vekhost/summary_json.h"
#include "tools/vekhost/trace_writer.h"

namespace vek::vekhost {
namespace {

// Null graphics' answers to the registers the title polls.
constexpr std::uint32_t kNullGpuId0 = 0x08100748;  // identification word 0
constexpr std::uint32_t kNullGpuId1 = 0x0000200E;  // identification word 1
constexpr std::uint32_t kNullDisplayStatus = 1;    // the display controller is up
constexpr std::uint32_t kMaxDisplaySide = 0x0FFF;  // wider or taller modes read as this

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What an error kind means, where the module's or the host's headers say, or the runner's own.
std::string_view KindName(std::uint8_t kind) {
  switch (kind) {
    case kRunnerErrorKind:
    case kOutOfMemoryErrorKind:
      return "vekhost";
    case kErrorKindUnsupportedFamily:
      return "unsupported graphics family";
    case kErrorKindMissingService:
      return "missing service";
    case hostsim::kErrorKindAlreadyRegistered:
      return "already registered";
    case hostsim::kErrorKindNotFound:
      return "not found";
    case hostsim::kErrorKindInvalidValue:
      return "invalid value";
    case hostsim::kErrorKindInvalidArgument:
      return "invalid argument";
    case hostsim::kErrorKindOutOfRange:
      return "out of range";
    case hostsim::kErrorKindUnavailable:
      return "unavailable";
    default:
      return {};
  }
}

// "(kind 8, unsupported graphics family): the message"; an error without a message says so.
std::string ErrorText(const Error& error) {
  const std::string_view name = KindName(error.kind);
  return Format("(kind {}{}{}): {}", error.kind, name.empty() ? "" : ", ", name,
                error.message.empty() ? std::string("the error has no message") : error.message);
}

// The runner's own errors read as its other messages do, "error: the message".
void PrintError(const Error& error) {
  if (error.kind == kRunnerErrorKind || error.kind == kOutOfMemoryErrorKind) {
    std::cerr << Format("error: {}\n", error.message);
  } else {
    std::cerr << Format("error {}\n", ErrorText(error));
  }
}

void PrintError(std::string_view message) { std::cerr << Format("error: {}\n", message); }

// The host's UI system, which also finds the presentation thread: PrePresent runs on it, so the
// first call notes that thread's CPU clock for the control thread to read while it runs. The
// module asks it for the surface once it has taken a driver: then `before_surface` opens the run's
// window if that driver needs one.
class MeasuringUISystem : public hostsim::UISystem {
 public:
  // [control thread, before the module starts]
  void SetBeforeSurface(std::function<Result<>()> before_surface) {
    before_surface_ = std::move(before_surface);
  }
  // [control thread, inside the module's Start]
  Result<PresentationSurface> GetPresentationSurface() override {
    if (before_surface_) {
      if (Result<> ready = before_surface_(); !ready) return std::unexpected(ready.error());
    }
    return hostsim::UISystem::GetPresentationSurface();
  }

  // [presentation thread, lock-free after the first call]
  Result<> PrePresent(IDriverPresentation& presentation) override {
    if (!has_clock_.load(std::memory_order_acquire)) {
      if (const auto clock = platform::CurrentThreadCpuClock()) {
        clock_ = *clock;
        has_clock_.store(true, std::memory_order_release);
      }
    }
    return hostsim::UISystem::PrePresent(presentation);
  }

  // [control thread, while the presentation thread runs] Its CPU time so far, if it was seen.
  std::optional<std::int64_t> PresentationCpuNs() const {
    if (!has_clock_.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    return platform::ThreadCpuNs(clock_);
  }

 private:
  std::function<Result<>()> before_surface_;  // the control thread's
  platform::ThreadCpuClock clock_{};    // written once by the presentation thread, before the flag
  std::atomic<bool> has_clock_{false};  // released by the presentation thread
};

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

std::string Hex(std::uint32_t value) { return Format("0x{:08X}", value); }

// More interfaces than any module offers: a count above this is not listed.
constexpr std::uint32_t kMostInterfacesListed = 256;

void PrintInterfaces(const hostsim::LoadedModule& module, Console& out) {
  const std::uint32_t count = module.EnumerateInterfaces(nullptr, 0);
  if (count > kMostInterfacesListed) {
    out.Line(Format("interfaces offered: {}, more than any module offers ({} at most): none listed",
                    count, kMostInterfacesListed));
    return;
  }
  std::vector<InterfaceDescriptor> list(count);
  const std::uint32_t again = module.EnumerateInterfaces(list.data(), count);
  list.resize(std::min(count, again));
  out.Line(Format("interfaces offered: {}", count));
  for (const InterfaceDescriptor& d : list) {
    out.Line(Format("  {:<28} version {}  flags 0x{:X}",
                    d.name != nullptr ? d.name : "(a descriptor without a name)", d.version,
                    d.flags));
  }
}

// A warning when the live value of `full_key` lies outside the range the setting records.
std::optional<std::string> RangeWarning(hostsim::SettingsRegistry& registry,
                                        std::string_view full_key) {
  for (const hostsim::SettingRecord& s : registry.List()) {
    if (s.full_key != full_key || (!s.min && !s.max)) {
      continue;
    }
    double value = 0.0;
    if (!vek::detail::ParseSetting(s.current_text, value)) {
      return std::nullopt;
    }
    if ((s.min && value < *s.min) || (s.max && value > *s.max)) {
      return Format("{} is outside the setting's range {}; the module receives it as it is",
                    s.current_text, s.range_text);
    }
  }
  return std::nullopt;
}

void PrintSettings(hostsim::SettingsRegistry& registry, Console& out) {
  std::vector<hostsim::SettingRecord> settings;
  for (hostsim::SettingRecord& s : registry.List()) {
    if (s.full_key.starts_with("gpu.")) {
      if (!s.range_text.empty()) {
        s.range_text = "range " + s.range_text;
      }
      settings.push_back(std::move(s));
    }
  }
  // Columns as wide as their widest cell; the help text last, as long as it is.
  std::size_t key = 0, type = 0, def = 0, current = 0, range = 0;
  for (const hostsim::SettingRecord& s : settings) {
    key = std::max(key, s.full_key.size());
    type = std::max(type, s.type_name.size());
    def = std::max(def, s.default_text.size());
    current = std::max(current, s.current_text.size());
    range = std::max(range, s.range_text.size());
  }
  out.Line(
      Format("{} gpu settings: key, type, default, current value, range, help", settings.size()));
  for (const hostsim::SettingRecord& s : settings) {
    out.Line(Format("  {:<{}} {:<{}} default {:<{}} current {:<{}} {:<{}} {}", s.full_key, key,
                    s.type_name, type, s.default_text, def, s.current_text, current, s.range_text,
                    range, s.help));
  }
}

// What null graphics answers for a display of `mode`.
hostsim::TitleRegisterAnswers NullGraphicsAnswers(const DisplayMode& mode) {
  const std::uint32_t width = std::min<std::uint32_t>(mode.width, kMaxDisplaySide);
  const std::uint32_t height = std::min<std::uint32_t>(mode.height, kMaxDisplaySide);
  return {kNullGpuId0, kNullGpuId1, height, kNullDisplayStatus, width << 16 | height};
}

template <class Read>
hostsim::TitleRegisterAnswers ReadAnswers(Read read) {
  return {read(hostsim::kGpuIdRegister0), read(hostsim::kGpuIdRegister1),
          read(hostsim::kDisplayHeightRegister), read(hostsim::kDisplayStatusRegister),
          read(hostsim::kDisplaySizeRegister)};
}

std::string AnswersText(const hostsim::TitleRegisterAnswers& a) {
  return Format("0x{:04X}={} 0x{:04X}={} 0x{:04X}={} 0x{:04X}={} 0x{:04X}={}",
                hostsim::kGpuIdRegister0, Hex(a.gpu_id0), hostsim::kGpuIdRegister1, Hex(a.gpu_id1),
                hostsim::kDisplayHeightRegister, a.display_height, hostsim::kDisplayStatusRegister,
                a.display_status, hostsim::kDisplaySizeRegister, Hex(a.display_size));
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
  for (const auto& [path, what] : {std::pair{&o.trace_path, "trace"},
                                   {&o.csv_path, "present CSV"},
                                   {&o.json_path, "summary"},
                                   {&o.report_path, "report"},
                                   {&o.vk_read_back_path, "read-back CSV"}}) {
    if (path->empty()) {
      continue;
    }
    if (auto writable = CheckWritable(*path, what); !writable) {
      PrintError(writable.error().message);
      return kExitFailure;
    }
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
  host_options.guest_memory_bytes =
      GuestMemoryBytes(front_buffer, host_options.guest_memory_bytes);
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
        out.Line(Format("window: {}x{} '{}'; the title draws each frame into its {}x{} front "
                        "buffers",
                        o.window_width, o.window_height, kWindowTitle, o.title_width,
                        o.title_height));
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
  const std::string default_driver =
      Format("gpu.driver={}", d3d12 ? "any" : kXenosDriverName);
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
    PrintError(Format("the title could not draw into its front buffer {}",
                      ErrorText(*report.draw_error)));
    exit_code = kExitFailure;
  }
  if (window) {
    out.Line(Format("{}; the title drew {} frames into it", window->Summary(),
                    report.frames_drawn));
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
  // The title's reads go where the module sends them: to the driver's Xenos interface, to the
  // module's 0 without one, or to null graphics. Only null graphics models the display
  // controller; the simulated driver's register file holds what was written to it.
  if (report.register_reads == 0) {
    out.Line("registers: the title polled none");
  } else {
    std::string source, how;
    hostsim::TitleRegisterAnswers expected;
    if (gpu == nullptr) {
      source = "null graphics";
      how = "its fixed answers";
      expected = NullGraphicsAnswers(title_display);
    } else if (gpu->config().xenos) {
      source = Format("the driver '{}'", runtime);
      how = "its register file, which models no display controller";
      expected = ReadAnswers([&](std::uint32_t index) { return gpu->ReadRegister(index); });
    } else {
      source = "the module";
      how = "0 for every register: the driver has no Xenos interface";
      expected = ReadAnswers([](std::uint32_t) { return 0u; });
    }
    out.Line(Format("registers the title last polled ({} reads), answered by {} ({}): {}",
                    report.register_reads, source, how, AnswersText(report.answers)));
    if (report.answers != expected) {
      PrintError(Format("the title's register reads differ from what {} answers: {}", source,
                        AnswersText(expected)));
      exit_code = kExitFailure;
    }
  }

  // Null graphics and a Xenos driver both write every read-pointer value back to guest memory.
  const hostsim::GuestMemory& memory = host.guest_memory();
  if (gpu == nullptr || gpu->config().xenos) {
    const auto last = memory.LastWrite();
    const bool complete =
        report.writebacks_found == report.rptr_writes &&
        memory.WriteCount() == report.rptr_writes &&
        (report.rptr_writes == 0 || (last && last->address == report.writeback_guest_address &&
                                     last->value == report.last_rptr));
    out.Line(
        Format("write-back by {}: {} of {} read-pointer writes found in guest memory at {}, "
               "{} writes in all, last value {}",
               gpu == nullptr ? "null graphics" : "the driver", report.writebacks_found,
               report.rptr_writes, Hex(report.writeback_guest_address), memory.WriteCount(),
               last ? Hex(last->value) : std::string("none")));
    if (!complete) {
      PrintError(Format("guest memory misses read-pointer write-backs: {} of {} found, {} writes",
                        report.writebacks_found, report.rptr_writes, memory.WriteCount()));
      exit_code = kExitFailure;
    }
  } else {
    out.Line(
        Format("write-back: none (the driver has no Xenos interface); guest memory got {} "
               "writes",
               memory.WriteCount()));
  }

  if (!o.trace_path.empty()) {
    if (auto written = WriteResultFile(o.trace_path, "trace", MakeTrace(run)); !written) {
      PrintError(written.error());
      exit_code = kExitFailure;
    } else {
      out.Line(Format("trace: {} (open it in ui.perfetto.dev or chrome://tracing)", o.trace_path));
    }
  }
  if (!o.csv_path.empty()) {
    if (auto written = WriteResultFile(o.csv_path, "present CSV", MakePresentCsv(run)); !written) {
      PrintError(written.error());
      exit_code = kExitFailure;
    } else {
      out.Line(Format("capture: {} (PresentMon 1.x layout, one row per title frame)", o.csv_path));
    }
  }

  if (!o.vk_read_back_path.empty()) {
    // Empty but for its header when the run used no real driver.
    const std::vector<RunHostDriver::ReadBack> rows =
        real != nullptr ? real->ReadBacks() : std::vector<RunHostDriver::ReadBack>();
    if (auto written = WriteResultFile(o.vk_read_back_path, "read-back CSV", ReadBackCsv(rows));
        !written) {
      PrintError(written.error());
      exit_code = kExitFailure;
    } else {
      const auto matching = std::ranges::count_if(rows, [](const RunHostDriver::ReadBack& r) {
        return r.shown == static_cast<std::int64_t>(r.frame);
      });
      out.Line(Format("read-back: {} ({} presents read back, {} showed the frame they took)",
                      o.vk_read_back_path, rows.size(), matching));
    }
  }

  const nlohmann::json doc = SummaryJson(kRunSource, std::span(&summary.series, 1));
  if (!o.json_path.empty()) {
    if (auto written = WriteResultFile(o.json_path, "summary", SummaryJsonText(doc)); !written) {
      PrintError(written.error());
      exit_code = kExitFailure;
    } else {
      out.Line(Format("summary: {} (JSON)", o.json_path));
    }
  }
  if (!o.report_path.empty()) {
    if (auto written = WriteResultFile(o.report_path, "report",
                                       RenderReport(doc, std::span(&summary.series, 1)));
        !written) {
      PrintError(written.error());
      exit_code = kExitFailure;
    } else {
      out.Line(Format("report: {} (HTML, open it in a browser)", o.report_path));
    }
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
