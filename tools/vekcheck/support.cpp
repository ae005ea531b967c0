/*
 * Brings the module under test up against a simulated host and turns what happened into texts for
 * a failure. LoadModule comes first, since AttachAndStart needs an interface of the loaded module;
 * loading, attaching and starting run as named steps, and a failing one ends the check, so later
 * lines can rely on it. Drivers come from the factories that CheckHost registers, and its counting
 * methods read the records those factories keep.
 */
#include "tools/vekcheck/support.h"

#include <utility>

#include "host/format.h"
#include "tools/vekcheck/crash_report.h"

namespace vek::vekcheck {

hostsim::LoadedModule LoadModule(CheckContext& ctx) {
  // Loading runs the module's own initialisation.
  Result<hostsim::LoadedModule> loaded = Calling(ctx, "loading the module file", [&] {
    return hostsim::ModuleLoader::Load(ctx.module_path());
  });
  if (!loaded) ctx.Fail(loaded.error().message);
  // Reached only with a loaded module, since Fail ends the check. The crash-report code gets the
  // entry point's address and the path here, before a later call into the module can crash.
  NoteModuleCode(reinterpret_cast<const void*>(loaded->create_interface()), ctx.module_path());
  return std::move(*loaded);
}

void AttachAndStart(CheckContext& ctx, IModule& graphics, CheckHost& host,
                    std::string_view driver) {
  const Result<> attached =
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics.Attach(host.factory()); });
  ctx.Require(attached.has_value(), "attach failed: " + ResultText(attached));
  // Set between Attach and Start, so that the registry already holds the chosen driver when Start
  // runs.
  host.Set(ctx, "driver", driver);
  const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics.Start(); });
  ctx.Require(started.has_value(), "start failed: " + ResultText(started));
}

hostsim::SimulatedDriverConfig CheckHost::DefaultDriverConfig() {
  hostsim::SimulatedDriverConfig config;
  config.frame_mean_ms = 4.0;
  config.frame_jitter_ms = 1.0;
  config.present_capacity = 1024;
  return config;
}

CheckHost::CheckHost(hostsim::HostOptions options, hostsim::SimulatedDriverConfig config)
    : host_(options) {
  for (std::string_view name : kXenosDriverNames) {
    factories_.emplace(std::string(name), hostsim::SimulatedDriverFactory::Register(
                                              host_.drivers(), std::string(name), config));
  }
  hostsim::SimulatedDriverConfig plain = config;
  plain.xenos = false;
  factories_.emplace(std::string(kPlainDriverName),
                     hostsim::SimulatedDriverFactory::Register(
                         host_.drivers(), std::string(kPlainDriverName), plain));
}

hostsim::SimulatedDriverFactory* CheckHost::Drivers(std::string_view name) const {
  const auto found = factories_.find(name);
  return found == factories_.end() ? nullptr : found->second.get();
}

std::size_t CheckHost::DriversMade() const {
  std::size_t made = 0;
  for (const auto& [name, factory] : factories_) made += factory->MadeCount();
  return made;
}

std::size_t CheckHost::DriversAlive() const {
  std::size_t alive = 0;
  for (const auto& [name, factory] : factories_) {
    for (const auto& gpu : factory->Made()) alive += gpu->DriverAlive() ? 1 : 0;
  }
  return alive;
}

std::shared_ptr<hostsim::SimulatedGpu> CheckHost::Latest() const {
  // Drivers are made one at a time by the control thread, so the newest clock origin is the last.
  std::shared_ptr<hostsim::SimulatedGpu> latest;
  for (const auto& [name, factory] : factories_) {
    for (const auto& gpu : factory->Made()) {
      // The map is ordered by name, not by time, so every factory has to be scanned: with origins
      // 100 under "null" and 250 under "vulkan" the second wins. On equal origins the one visited
      // later wins.
      if (latest == nullptr || gpu->clock_origin_ns() >= latest->clock_origin_ns()) latest = gpu;
    }
  }
  return latest;
}

void CheckHost::SetDriverConfig(const hostsim::SimulatedDriverConfig& config) {
  for (const auto& [name, factory] : factories_) {
    hostsim::SimulatedDriverConfig own = config;
    // The caller's xenos value is replaced according to the name, so one config can go to all
    // factories and the plain driver still has no Xenos interface.
    own.xenos = name != kPlainDriverName;
    factory->SetConfig(own);
  }
}

void CheckHost::Set(CheckContext& ctx, std::string_view key, std::string_view value) {
  const Result<> set = host_.settings().Set(Format("gpu.{}", key), value);
  if (!set) ctx.Fail(Format("gpu.{}={} refused: {}", key, value, set.error().message));
}

std::string ResultText(const Result<>& result) {
  // AttachAndStart builds its messages before the result is tested, so success needs a text too.
  if (result) return "success";
  return Format("error kind {} '{}' subcode {}", result.error().kind, result.error().message,
                result.error().subcode);
}

bool ExpectError(CheckContext& ctx, const Result<>& result, std::uint8_t kind,
                 std::string_view message, std::string_view what) {
  // The test of !result comes first because error() may be read only on a failure. The message
  // must match in full, not just in part.
  const bool ok = !result && result.error().kind == kind && result.error().message == message &&
                  result.error().subcode == 0;
  return ctx.Expect(ok, Format("{}: expected error kind {} '{}' subcode 0, got {}", what, kind,
                               message, ResultText(result)));
}

bool ExpectSuccess(CheckContext& ctx, const Result<>& result, std::string_view what) {
  return ctx.Expect(result.has_value(),
                    Format("{}: expected success, got {}", what, ResultText(result)));
}

std::string PresentMismatch(std::uint64_t seen, std::uint64_t made) {
  const std::string counts = Format("({}, {})", Counted(made, "driver present", "driver presents"),
                                    Counted(seen, "UI pre-present", "UI pre-presents"));
  // Testing seen first keeps the modulo from dividing by zero. 8 presents for 4 pre-presents give
  // the ratio 2; 10 for 2 give 5, which is past the limit, so the next text reports 8 presents
  // without a pre-present.
  if (seen > 0 && made > seen && made % seen == 0 && made / seen <= 4) {
    // Indexed by the ratio, which is at least 2 here, so the first two entries are padding. A
    // higher limit above needs more words here.
    constexpr const char* kWords[] = {"", "", "two", "three", "four"};
    return Format("{} driver presents for each UI pre-present {}", kWords[made / seen], counts);
  }
  if (made > seen) {
    return Format("{} without a UI pre-present before {} {}",
                  Counted(made - seen, "driver present", "driver presents"),
                  made - seen == 1 ? "it" : "them", counts);
  }
  return Format("{} with no driver present after {} {}",
                Counted(seen - made, "UI pre-present", "UI pre-presents"),
                seen - made == 1 ? "it" : "them", counts);
}

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return Format("{} {}", count, count == 1 ? one : many);
}

std::string Hex(std::uint32_t value) { return Format("0x{:08X}", value); }

}  // namespace vek::vekcheck
