// The pacing contract on the simulated driver, with loose bounds that any sound module meets on a
// loaded machine: presents follow the guest vblank plus the offset, a frame limit holds the rate,
// the 5-second statistics line comes with about 300 frames at 60 Hz, and Stop returns within the
// driver's wait timeout and a little more.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/format.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNsPerMs = 1e6;

// The module attached to a host with a simulated Xenos driver, started after `settings`.
struct Running {
  Running(CheckContext& ctx, hostsim::SimulatedDriverConfig config,
          std::vector<std::pair<std::string, std::string>> settings)
      : host({}, config),
        module(LoadModule(ctx)),
        graphics(RequireInterface<IModule>(ctx, module)) {
    ctx.Require(
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
            .has_value(),
        "attach failed");
    host.Set(ctx, "driver", "null");
    for (const auto& [key, value] : settings) host.Set(ctx, key, value);
    const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
    ctx.Require(started.has_value(), "start failed: " + ResultText(started));
    gpu = host.Latest();
    ctx.Require(gpu != nullptr, "no driver was made");
  }
  ~Running() {
    graphics->Stop();
    graphics->Detach();
  }

  // The presents after the first `skip`, once at least `count` more were made.
  std::vector<hostsim::PresentRecord> Presents(CheckContext& ctx, std::size_t skip,
                                               std::size_t count) {
    const bool enough =
        WaitFor([&] { return gpu->PresentCount() >= skip + count; }, std::chrono::seconds(20));
    ctx.Require(enough,
                Format("{} presents within 20 s, expected {}", gpu->PresentCount(), skip + count));
    std::vector<hostsim::PresentRecord> records = gpu->Presents(skip);
    records.resize(std::min(records.size(), count));
    return records;
  }

  CheckHost host;
  hostsim::LoadedModule module;
  IModule* graphics;
  std::shared_ptr<hostsim::SimulatedGpu> gpu;
};

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(q * values.size())) - 1);
  return values[at];
}

struct Lateness {
  double earliest = 0.0;
  double p50 = 0.0;
  double p99 = 0.0;
  std::size_t count = 0;
  double floor_p99 = 0.0;  // the same wait done by a plain thread of this program meanwhile
};

// [reference thread] What this machine gives a plain thread right now: waits for 60 Hz targets,
// a sleep to 1 ms before each and a spin to it, the way a paced present waits; how late each wait
// ended, in milliseconds.
std::vector<double> ReferenceLateness(std::stop_token stop) {
  std::vector<double> late_ms;
  auto target = Clock::now();
  while (!stop.stop_requested()) {
    target += std::chrono::nanoseconds(16'666'667);
    std::this_thread::sleep_until(target - std::chrono::milliseconds(1));
    while (Clock::now() < target) std::this_thread::yield();
    late_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - target).count());
    if (Clock::now() > target + std::chrono::milliseconds(16)) target = Clock::now();
  }
  return late_ms;
}

// One run of 120 paced presents: how late each came after its guest vblank + offset.
Lateness MeasureLateness(CheckContext& ctx, int module_offset_us, std::int64_t target_offset_us) {
  hostsim::SimulatedDriverConfig config = CheckHost::DefaultDriverConfig();
  config.pacing_offset_us = target_offset_us;
  std::vector<double> reference;
  std::vector<hostsim::PresentRecord> records;
  {
    std::jthread floor([&reference](std::stop_token stop) { reference = ReferenceLateness(stop); });
    Running running(ctx, config,
                    {{"present_pace_to_guest_vblank", "true"},
                     {"present_pacing_offset_us", std::to_string(module_offset_us)}});
    records = running.Presents(ctx, 10, 120);
  }
  std::vector<double> lateness_ms;
  for (const auto& record : records) {
    if (record.target_time != 0) {
      lateness_ms.push_back(static_cast<double>(record.present_time - record.target_time) /
                            kNsPerMs);
    }
  }
  ctx.Require(lateness_ms.size() >= records.size() / 2, "most presents follow no guest vblank");
  return {*std::min_element(lateness_ms.begin(), lateness_ms.end()), Quantile(lateness_ms, 0.5),
          Quantile(lateness_ms, 0.99), lateness_ms.size(), Quantile(reference, 0.99)};
}

// A present before its target is a fault at once. The p99 of lateness may be 2 ms above what a
// plain thread of this program met meanwhile, so that a loaded machine does not fail a sound
// module; a run beyond that fails only when three in a row are.
void ExpectPacedAt(CheckContext& ctx, int module_offset_us, std::int64_t target_offset_us) {
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const Lateness l = MeasureLateness(ctx, module_offset_us, target_offset_us);
    const double bound = 2.0 + l.floor_p99;
    ctx.Note(
        Format("offset {} us, run {}: lateness against vblank + offset: earliest {:.3f} ms, "
               "median {:.3f} ms, p99 {:.3f} ms over {} presents; a plain thread's p99 "
               "{:.3f} ms",
               module_offset_us, attempt, l.earliest, l.p50, l.p99, l.count, l.floor_p99));
    if (!ctx.Expect(l.earliest >= -0.25,
                    Format("offset {} us: a present came {:.3f} ms before its vblank + offset",
                           module_offset_us, -l.earliest))) {
      return;
    }
    if (l.p99 <= bound) return;
    if (attempt == kAttempts) {
      ctx.Expect(false, Format("offset {} us: p99 of lateness above 2 ms + a plain thread's p99 "
                               "in {} runs in a row, the last {:.3f} ms against {:.3f} ms",
                               module_offset_us, kAttempts, l.p99, bound));
    }
  }
}

void VblankOffset(CheckContext& ctx) {
  ExpectPacedAt(ctx, 5000, 5000);
  ExpectPacedAt(ctx, 2000, 2000);
  // An offset of 0 means the next guest vblank: one period after the one the frame follows.
  const std::int64_t period_us = std::llround(1e6 / 60.0);
  ExpectPacedAt(ctx, 0, period_us);
}

void FrameLimit(CheckContext& ctx) {
  Running running(ctx, CheckHost::DefaultDriverConfig(),
                  {{"present_pace_to_guest_vblank", "false"}, {"frame_limit", "30"}});
  const auto records = running.Presents(ctx, 5, 60);
  const double span_ms =
      static_cast<double>(records.back().present_time - records.front().present_time) / kNsPerMs;
  const double mean_ms = span_ms / static_cast<double>(records.size() - 1);
  ctx.Note(
      Format("frame limit 30: mean interval {:.3f} ms over {} presents", mean_ms, records.size()));
  ctx.Expect(mean_ms >= 32.0 && mean_ms <= 35.5,
             Format("frame limit 30: mean interval {:.3f} ms, expected about 33.3 ms", mean_ms));
}

void StatisticsLine(CheckContext& ctx) {
  Running running(ctx, CheckHost::DefaultDriverConfig(), {{"present_pacing_stats", "true"}});
  hostsim::CapturingSink& log = running.host.host().log_capture();
  const std::string prefix = "Paced presentation 5s: ";
  const bool logged = WaitFor([&] { return log.Count(prefix) >= 1; }, std::chrono::seconds(9));
  ctx.Require(logged, "no statistics line within 9 s");
  for (const hostsim::LogRecord& record : log.Records()) {
    if (record.text.find(prefix) == std::string::npos) continue;
    ctx.Note(Format("{}: {}", record.category, record.text));
    ctx.Expect(record.category == "gpu" && record.level == log::Level::kInfo,
               Format("the statistics line came in category '{}' at level {}", record.category,
                      static_cast<int>(record.level)));
    static const std::regex form(
        R"(Paced presentation 5s: (\d+) frames, interval (\d+\.\d{3}) ms mean, (\d+\.\d{3}) ms )"
        R"(stdev, (\d+\.\d{3}) ms max, (\d+) vblanks without a new frame)");
    std::smatch parts;
    if (!ctx.Expect(std::regex_match(record.text, parts, form),
                    Format("the statistics line '{}' is not of the known form", record.text))) {
      break;
    }
    const int frames = std::stoi(parts[1].str());
    const double mean = std::stod(parts[2].str());
    ctx.Expect(frames >= 250 && frames <= 310,
               Format("{} frames in 5 s at 60 Hz, expected about 300", frames));
    ctx.Expect(mean >= 15.5 && mean <= 20.0,
               Format("mean interval {:.3f} ms at 60 Hz, expected about 16.7 ms", mean));
    break;
  }
}

void StopWithinWaitTimeout(CheckContext& ctx) {
  // A 10 Hz guest vblank keeps the presentation thread inside the driver's wait most of the time,
  // for up to its timeout of 100 ms.
  hostsim::SimulatedDriverConfig config = CheckHost::DefaultDriverConfig();
  config.vblank_hz = 10.0;
  CheckHost host({}, config);
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", "null");
  std::vector<double> stops_ms;
  for (int i = 0; i < 5; ++i) {
    const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
    ctx.Require(started.has_value(), "start failed: " + ResultText(started));
    // A different phase of the vblank each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * i));
    const auto begin = Clock::now();
    Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
    stops_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
  std::string text;
  for (double ms : stops_ms) text += Format(" {:.1f}", ms);
  ctx.Note("Stop took (ms):" + text);
  const double median = Quantile(stops_ms, 0.5);
  const double longest = *std::max_element(stops_ms.begin(), stops_ms.end());
  ctx.Expect(median <= 120.0,
             Format("Stop took {:.1f} ms (median of 5), more than the driver's 100 ms wait + 20 ms",
                    median));
  ctx.Expect(longest <= 1000.0, Format("a Stop took {:.1f} ms", longest));
}

}  // namespace

void AddPacingChecks(std::vector<Check>& checks) {
  const auto add = [&](std::string name, std::string what, void (*run)(CheckContext&)) {
    checks.push_back(Check{.name = "pacing." + name, .level = 2, .what = what, .run = run});
  };
  add("vblank-offset", "paced presents come at the guest vblank + the offset (p99 within 2 ms)",
      &VblankOffset);
  add("frame-limit-30", "a frame limit of 30 gives about 33.3 ms intervals", &FrameLimit);
  add("statistics-line", "the 5-second statistics line, with about 300 frames at 60 Hz",
      &StatisticsLine);
  add("stop-within-wait-timeout", "Stop returns within the driver's 100 ms wait + 20 ms",
      &StopWithinWaitTimeout);
}

}  // namespace vek::vekcheck
