// The lifecycle with hostsim's host: attach with each required service left out, attach and detach
// again, start under each graphics family with each driver name, every start error by kind and
// exact text, stop and detach in every order a host may use, and the graphics interfaces between
// the steps.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host/app_info.h"
#include "host/format.h"
#include "host/log.h"
#include "hostsim/lifecycle_model.h"
#include "tools/vekcheck/lifecycle_harness.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using hostsim::ModelDriver;
using hostsim::ModelHost;

// Carries the same name as the module's own category, so that the two cannot be registered
// together. CategoryRegistered depends on that clash.
constexpr log::LogCategory kProbeCategory{"gpu", "vekcheck's probe of the gpu category", 0xffff};

// Stands for a host that does offer the service but has no app description to give, which the
// module must refuse just as it refuses a missing service.
class NoDescriptionAppInfo final : public IAppInfo {
 public:
  const AppDescription* GetAppDescription() override { return nullptr; }
};

// Whether `host`'s logger has a category named "gpu" (the module's).
bool CategoryRegistered(hostsim::Host& host) {
  // Asks by trying to register a category of the same name: a refusal means the name is taken.
  // When the probe gets in it is taken out again at once, or it would itself block the module's
  // category at the next attach.
  const log::LogCategory* const probe[] = {&kProbeCategory};
  if (!host.logger().RegisterCategories(probe)) return true;
  host.logger().UnregisterCategories(probe);
  return false;
}

// Counts by the prefix with its dot, so "gpu.driver" counts and a key such as "gpux.a" would not.
// The checks expect 9 while the module is attached and 0 otherwise.
std::size_t GpuSettings(hostsim::SettingsRegistry& registry) {
  std::size_t count = 0;
  for (const hostsim::SettingRecord& record : registry.List()) {
    count += record.full_key.starts_with("gpu.") ? 1 : 0;
  }
  return count;
}

// Each case has a fresh host and a fresh module and runs in four steps: the attach is refused, the
// host shows no trace of it, Start fails as unattached, and then the same module attaches to a
// complete host. The last step shows that the refusal left nothing behind in the module.
void AttachMissingService(CheckContext& ctx) {
  // `offer` points at the option to switch off for the case. It is null in the last row, where
  // every service is offered and the app info is swapped for one without a description.
  const struct {
    const char* left_out;
    bool hostsim::HostOptions::*offer;
    std::string message;
  } cases[] = {
      {"vek::IDriverContext 2", &hostsim::HostOptions::offer_driver_context,
       hostsim::MissingServiceMessage("vek::IDriverContext", 2)},
      {"vek::IAppInfo 1", &hostsim::HostOptions::offer_app_info,
       hostsim::MissingServiceMessage("vek::IAppInfo", 1)},
      {"vek::ISettingsRegistry 1", &hostsim::HostOptions::offer_settings_registry,
       hostsim::MissingServiceMessage("vek::ISettingsRegistry", 1)},
      {"vek::ILogger 2", &hostsim::HostOptions::offer_logger,
       hostsim::MissingServiceMessage("vek::ILogger", 2)},
      {"the app description", nullptr, std::string(hostsim::kNoAppDescriptionMessage)},
  };
  for (const auto& c : cases) {
    hostsim::HostOptions options;
    if (c.offer != nullptr) options.*c.offer = false;
    CheckHost host(options);
    NoDescriptionAppInfo no_description;
    // Has to come before the attach, which is when the module is expected to find the description
    // missing.
    if (c.offer == nullptr) host.factory().Add<IAppInfo>(no_description);
    hostsim::LoadedModule module = LoadModule(ctx);
    IModule* const graphics = RequireInterface<IModule>(ctx, module);
    const std::string what = Format("attach without {}", c.left_out);
    ExpectError(
        ctx,
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); }), 12,
        c.message, what);
    ctx.Expect(GpuSettings(host.settings()) == 0,
               Format("{}: the settings group was registered", what));
    ctx.Expect(!CategoryRegistered(host.host()),
               Format("{}: the log category was registered", what));
    // Nothing was kept of the host: there is nothing to start from.
    ExpectError(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }), 12,
                hostsim::kNotAttachedMessage, Format("start after {}", what));
    // And a whole host takes the module as if nothing had happened.
    CheckHost whole;
    ExpectSuccess(
        ctx,
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(whole.factory()); }),
        Format("attach after {}", what));
    ctx.Expect(GpuSettings(whole.settings()) == 9,
               Format("after {}: a whole host's registry has {} gpu settings, expected 9", what,
                      GpuSettings(whole.settings())));
    // `whole` is declared after `module` and so is destroyed before it. Without this detach the
    // module would still be attached to a host that no longer exists when the round ends.
    Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
  }
}

// Both rounds use one module and one host, so anything the first detach left in either would show
// in the second round: as a wrong count of settings, a category still taken or a driver setting
// that is not the default.
void AttachDetachAttach(CheckContext& ctx) {
  CheckHost host;
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  for (int round = 1; round <= 2; ++round) {
    ExpectSuccess(
        ctx,
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); }),
        Format("attach {}", round));
    ctx.Expect(GpuSettings(host.settings()) == 9,
               Format("after attach {}: {} gpu settings registered, expected 9", round,
                      GpuSettings(host.settings())));
    ctx.Expect(CategoryRegistered(host.host()),
               Format("after attach {}: no gpu log category", round));
    // A fresh graphics system after each detach starts again at the defaults.
    const auto driver = host.settings().Render("gpu.driver");
    ctx.Expect(driver && *driver == "any",
               Format("after attach {}: gpu.driver is '{}', expected the default 'any'", round,
                      driver ? *driver : driver.error().message));
    // Leaves a value other than the default behind on purpose. Round 2 expects "any" again, so a
    // setting that outlived the detach would be seen there as "null".
    host.Set(ctx, "driver", "null");
    Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
    ctx.Expect(GpuSettings(host.settings()) == 0,
               Format("after detach {}: the settings group is still registered", round));
    ctx.Expect(!CategoryRegistered(host.host()),
               Format("after detach {}: the log category is still registered", round));
  }
  // Detach twice, and a detach never attached, do nothing.
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

// Starts under `family` with gpu.driver=`name` on a fresh host and module.
void StartOne(CheckContext& ctx, std::uint8_t family, std::string_view name) {
  hostsim::HostOptions options;
  options.graphics_family = family;
  CheckHost host(options);
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", name);
  const std::string what = Format("family {}, gpu.driver={}", family, name);
  // "any" is resolved here because the error texts and the host's list of drivers use the name of
  // the driver chosen, not the word in the setting. Other names stand for themselves.
  const std::string selected =
      name == "any" ? std::string(hostsim::PlatformDefaultDriver()) : std::string(name);

  // `selects` is false for "none" alone and `xenos` for the plain driver alone. The two are kept
  // apart because family 1 refuses them with different messages, and family 2 accepts both.
  const bool selects = name != "none";
  const bool xenos = name != kPlainDriverName;
  const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
  // Family 1 is the strict one: it needs a driver, and one with Xenos support. Under families 0
  // and 2 the start must succeed even with "none", which then leaves the system without a driver.
  if (family == 1 && !selects) {
    ExpectError(ctx, started, 8, hostsim::NoDriverSelectedMessage(selected), what);
  } else if (family == 1 && !xenos) {
    ExpectError(ctx, started, 8, hostsim::NotXenosDriverMessage(selected), what);
    // Taken, found wanting, shut down and destroyed.
    const auto gpu = host.Latest();
    ctx.Expect(gpu != nullptr && !gpu->DriverAlive() &&
                   gpu->CountCalls(hostsim::SimulatedCall::kShutdown) == 1,
               Format("{}: the refused driver was not shut down and destroyed", what));
  } else {
    ExpectSuccess(ctx, started, what);
  }
  // Over the six names this gives no driver at all for family 0, a driver for "any", "d3d12",
  // "vulkan" and "null" under family 1, and for those four and the plain one under family 2.
  const bool driver_expected = family != 0 && selects && (family != 1 || xenos);
  ctx.Expect(
      system->HasDriver() == driver_expected,
      Format("{}: HasDriver() is {}, expected {}", what, system->HasDriver(), driver_expected));
  ctx.Expect(host.DriversAlive() == (driver_expected ? 1u : 0u),
             Format("{}: {} drivers alive", what, host.DriversAlive()));
  if (family == 0) {
    ctx.Expect(host.ui().SurfaceRequests() == 0 && host.DriversMade() == 0,
               Format("{}: a title without graphics asked the UI system or made a driver", what));
  }
  // Holding the simulated GPU here keeps its record of calls readable after Stop has destroyed the
  // driver; the shutdown count below is read from it.
  std::shared_ptr<hostsim::SimulatedGpu> gpu = driver_expected ? host.Latest() : nullptr;
  if (gpu != nullptr) {
    ctx.Expect(host.Drivers(selected) != nullptr && host.Drivers(selected)->Latest() == gpu,
               Format("{}: the driver was not made under '{}'", what, selected));
    ctx.Expect(gpu->Started(), Format("{}: the driver was not started", what));
    // Presents come from the module's presentation thread, so they have to be waited for. Asking
    // for two shows that the thread keeps presenting after its first frame.
    ctx.Expect(WaitFor([&] { return host.ui().PrePresentCount() >= 2; }),
               Format("{}: no presents reached the UI system", what));
  }
  // Called after refused starts and driverless ones too, so every combination also checks that
  // Stop copes with having nothing to stop.
  Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
  ctx.Expect(!system->HasDriver(), Format("{}: HasDriver() after stop", what));
  ctx.Expect(host.DriversAlive() == 0, Format("{}: a driver alive after stop", what));
  if (gpu != nullptr) {
    ctx.Expect(gpu->CountCalls(hostsim::SimulatedCall::kShutdown) == 1 && !gpu->Started(),
               Format("{}: stop did not shut the driver down once", what));
  }
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

// Runs 3 families by 6 names, 18 starts in all. StartOne builds a new host and module for each, so
// a setting or driver from one combination cannot influence the next.
void StartFamiliesAndDrivers(CheckContext& ctx) {
  const std::string_view names[] = {"any", "d3d12", "vulkan", "null", kPlainDriverName, "none"};
  for (std::uint8_t family : {0, 1, 2}) {
    for (std::string_view name : names) StartOne(ctx, family, name);
  }
}

// Covers first a module with no host, then a table of hosts that each lack or break one thing.
// Each row gets its own host and module, and after the error nothing may be held or running.
void StartErrors(CheckContext& ctx) {
  // Before any attach, and after a detach.
  {
    CheckHost host;
    hostsim::LoadedModule module = LoadModule(ctx);
    IModule* const graphics = RequireInterface<IModule>(ctx, module);
    ExpectError(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }), 12,
                hostsim::kNotAttachedMessage, "start before attach");
    ctx.Require(
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
            .has_value(),
        "attach failed");
    Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
    ExpectError(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }), 12,
                hostsim::kNotAttachedMessage, "start after detach");
    // Checked once for both refused starts. It also covers the attach between them, which must
    // neither make a driver nor ask for a surface.
    ctx.Expect(host.DriversMade() == 0 && host.ui().SurfaceRequests() == 0,
               "a start without a host asked it for something");
  }
  // These errors are the host's own, not the module's. Their kind 6 differs from the 12 and 8 of
  // the other rows and their texts are particular to this check, so a match shows that Start
  // passed the error on unchanged.
  const Error select_error{6, "vekcheck: no such adapter", 0};
  const Error start_error{6, "vekcheck: the device is lost", 0};
  // `ui` and `registry` say which services the host offers, `driver` is the setting's text, and
  // the two flags choose where the driver breaks: while it is being selected or when it is
  // started. `kind` and `message` are what Start must return.
  const struct {
    const char* what;
    std::uint8_t family;
    bool ui = true;
    bool registry = true;
    const char* driver = "null";
    bool fail_select = false;
    bool fail_start = false;
    std::uint8_t kind;
    std::string message;
  } cases[] = {
      {"no UI system, family 1", 1, false, true, "null", false, false, 12,
       std::string(hostsim::kNoUISystemMessage)},
      {"no UI system, family 2", 2, false, true, "null", false, false, 12,
       std::string(hostsim::kNoUISystemMessage)},
      {"'any' selects nothing, family 1", 1, true, false, "any", false, false, 8,
       hostsim::NoDriverSelectedMessage(hostsim::PlatformDefaultDriver())},
      {"'none', family 1", 1, true, true, "none", false, false, 8,
       hostsim::NoDriverSelectedMessage("none")},
      {"a driver without Xenos, family 1", 1, true, true, "plain", false, false, 8,
       hostsim::NotXenosDriverMessage("plain")},
      {"driver selection fails", 1, true, true, "null", true, false, select_error.kind,
       select_error.message},
      {"driver selection fails, family 2", 2, true, true, "null", true, false, select_error.kind,
       select_error.message},
      {"the driver does not start", 1, true, true, "null", false, true, start_error.kind,
       start_error.message},
  };
  for (const auto& c : cases) {
    hostsim::HostOptions options;
    options.graphics_family = c.family;
    options.offer_ui_system = c.ui;
    options.offer_driver_registry = c.registry;
    CheckHost host(options);
    // Makes the selection of this driver fail, so Start gets an error in place of a driver. The
    // case with `fail_start` differs: there a driver is made and must be cleaned up.
    if (c.fail_select) host.Drivers(c.driver)->SetError(select_error);
    if (c.fail_start) {
      // Begins from the default configuration so that the start error is the one difference from a
      // driver that works.
      hostsim::SimulatedDriverConfig config = CheckHost::DefaultDriverConfig();
      config.start_error = start_error;
      host.SetDriverConfig(config);
    }
    hostsim::LoadedModule module = LoadModule(ctx);
    IModule* const graphics = RequireInterface<IModule>(ctx, module);
    auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, module);
    ctx.Require(
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
            .has_value(),
        "attach failed");
    host.Set(ctx, "driver", c.driver);
    ExpectError(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }), c.kind,
                c.message, c.what);
    // Whatever the module took was shut down and destroyed; nothing runs.
    ctx.Expect(!system->HasDriver() && host.DriversAlive() == 0,
               Format("{}: a driver is held after the error", c.what));
    // Latest() may be null, since some rows fail before a driver is made. For the others this
    // bound catches a second shutdown, while the exact count is asked for below where the driver's
    // own start failed.
    for (const auto& made : {host.Latest()}) {
      if (made != nullptr) {
        ctx.Expect(made->CountCalls(hostsim::SimulatedCall::kShutdown) <= 1,
                   Format("{}: the driver was shut down more than once", c.what));
      }
    }
    // A driver that refused to start was still taken by the module, so it is owed one Shutdown
    // like a driver that ran.
    if (c.fail_start) {
      const auto gpu = host.Latest();
      ctx.Expect(gpu != nullptr && gpu->CountCalls(hostsim::SimulatedCall::kShutdown) == 1,
                 Format("{}: the driver that failed to start was not shut down", c.what));
    }
    // The module stays usable: the host mends what it lacked, and Start works.
    if (c.ui && c.registry && !c.fail_select && !c.fail_start) {
      host.Set(ctx, "driver", "null");
      ExpectSuccess(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }),
                    Format("start with a good driver after {}", c.what));
      Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
    }
    Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
  }
}

// Here the UI system is present but cannot give a surface. Unlike a missing UI system, which
// StartErrors expects to fail with kind 12, this is no start error: the module holds the driver
// without starting it and goes on presenting.
void StartWithoutSurface(CheckContext& ctx) {
  CheckHost host;
  // Set before the module starts, so that the first request for a surface already fails.
  host.ui().SetSurfaceError(Error{6, "vekcheck: the window is closed", 0});
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", "null");
  ExpectSuccess(ctx, Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); }),
                "start with a UI system that has no surface");
  const auto gpu = host.Latest();
  // Required rather than expected, because the lines below read from `gpu` and would have nothing
  // to look at without it.
  ctx.Require(gpu != nullptr && gpu->DriverAlive(), "no driver held");
  ctx.Expect(gpu->CountCalls(hostsim::SimulatedCall::kStart) == 0,
             "the driver was started although the UI system gave no surface");
  // Shows that the presentation thread runs even though the driver was not started: the UI system
  // is still shown frames.
  ctx.Expect(WaitFor([&] { return host.ui().PrePresentCount() >= 2; }),
             "no presents reached the UI system");
  Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

// Describes to the model what each host can offer, so that it can predict the outcome of a step.
// The two hosts start out alike; a sequence tells them apart by index, 0 or 1, and by the driver
// set on each.
std::vector<ModelHost> TwoHosts() {
  ModelHost host;
  host.drivers = {{"null", ModelDriver::kXenos},
                  {"plain", ModelDriver::kPlain},
                  {std::string(hostsim::PlatformDefaultDriver()), ModelDriver::kXenos}};
  return {host, host};
}

// The argument is an index into the list TwoHosts returns, so 0 and 1 are the valid values.
LifecycleStep Attach(std::size_t host) { return {LifecycleOp::kAttach, host, ""}; }
LifecycleStep SetDriver(std::size_t host, std::string text) {
  return {LifecycleOp::kSetDriver, host, std::move(text)};
}
// These four serve whichever host is attached: sequences use the same kStart and kDetach after
// Attach(1) as after Attach(0), although the steps carry host 0.
const LifecycleStep kDetach{LifecycleOp::kDetach, 0, ""};
const LifecycleStep kStart{LifecycleOp::kStart, 0, ""};
const LifecycleStep kStop{LifecycleOp::kStop, 0, ""};
const LifecycleStep kQuery{LifecycleOp::kQuery, 0, ""};

// Each sequence starts from a fresh module and ends with what it leaves compared.
void RunSequences(CheckContext& ctx, const std::vector<std::vector<LifecycleStep>>& sequences) {
  for (const auto& steps : sequences) {
    // A new harness for each sequence, destroyed before the next is built, so that no host or
    // module state passes from one to another.
    LifecycleHarness harness(ctx, TwoHosts());
    // The first sequence that fails ends the check; those after it are not run.
    if (!harness.RunAll(steps)) return;
  }
}

// In turn: the regular order with a query after each change, Stop and Detach each given twice,
// Stop without a start and again after the detach, two starts within one attach, and Stop and
// Detach before anything was attached. The last goes on to a normal run to show that the early
// calls did no harm.
void StopDetachOrders(CheckContext& ctx) {
  RunSequences(ctx, {
                        {Attach(0), kStart, kQuery, kStop, kQuery, kDetach, kQuery},
                        {Attach(0), kStart, kStop, kStop, kDetach, kDetach, kQuery},
                        {Attach(0), kStop, kDetach, kStop, kQuery},
                        {Attach(0), SetDriver(0, "null"), kStart, kStop, kStart, kStop, kDetach},
                        {kStop, kDetach, kQuery, Attach(0), kStart, kStop, kDetach},
                    });
}

// The doubled queries matter: two in a row with no step between must find the same system, both
// before the first attach and after the detach. The second sequence sets "plain" before its detach
// so that the system made afterwards can be told from the old one by its setting.
void QueriesBetweenSteps(CheckContext& ctx) {
  RunSequences(ctx, {
                        // Made by a query before any attach, kept by the attach.
                        {kQuery, kQuery, Attach(0), kQuery, SetDriver(0, "null"), kQuery, kStart,
                         kQuery, kStop, kQuery, kDetach, kQuery, kQuery, Attach(0), kQuery},
                        // A fresh system after a detach, made by the attach after it.
                        {Attach(0),
                         SetDriver(0, "plain"),
                         kDetach,
                         Attach(0),
                         kQuery,
                         {LifecycleOp::kQuery, 0, "control"},
                         {LifecycleOp::kQuery, 0, "vek::gpu::IGraphicsSystem"}},
                    });
}

// There is one Stop for two starts: the second start has to dispose of the first driver itself,
// and the single Stop must then leave none behind.
void StartWhileStarted(CheckContext& ctx) {
  RunSequences(ctx, {{Attach(0), kStart, kStart, kQuery, kStop, kDetach}});
}

// The first sequence tries Start again after the detach, which must be refused since no host is
// left. The second moves straight on to the other host, where a driver or hook remaining from host
// 0 would show.
void DetachWhileStarted(CheckContext& ctx) {
  RunSequences(ctx, {{Attach(0), kStart, kDetach, kQuery, kStart, kStop, kQuery},
                     {Attach(0), kStart, kDetach, Attach(1), kStart, kStop, kDetach}});
}

// The second attach comes once before a start, once while a driver runs, and once to the very host
// already attached. "null" is set on host 0 alone, so the driver taken after Attach(1) tells which
// host's settings the module now follows.
void AttachWhileAttached(CheckContext& ctx) {
  RunSequences(ctx, {{Attach(0), SetDriver(0, "null"), Attach(1), kQuery, kStart, kStop, kDetach},
                     {Attach(0), SetDriver(0, "null"), kStart, Attach(1), kQuery, kStart, kQuery,
                      kStop, kDetach},
                     {Attach(0), Attach(0), kQuery, kStart, kStop, kDetach}});
}

void PresentsGoToTheStartedHost(CheckContext& ctx) {
  // Stop, then Start on another host: no present of the new driver reaches the first host's UI
  // system, and each present of each driver reaches its own host's first.
  // A start while started may take its driver from another factory of the same host, one listed
  // before or after the first: its presents count as the host's too.
  const std::string other(hostsim::PlatformDefaultDriver());
  // The first two sequences change hosts in opposite directions, so neither host is favoured by
  // its place in the list. The third goes from "null" to the platform's driver and back while
  // started, which crosses the list of factories both ways whatever their order.
  RunSequences(
      ctx, {{Attach(0), kStart, kStop, kStart, kStop, kDetach, Attach(1), kStart, kStop, kDetach},
            {Attach(1), kStart, kStop, kDetach, Attach(0), kStart, kStart, kStop, kDetach},
            {Attach(0), SetDriver(0, "null"), kStart, SetDriver(0, other), kStart,
             SetDriver(0, "null"), kStart, kQuery, kStop, kDetach}});
}

// A simulated driver whose first wait and first frame come at once, so that its presentation
// thread presents within microseconds of starting: a present hook installed only after the thread
// started, or one left from an earlier start, shows at its first present.
class EagerDriver final : public hostsim::SimulatedDriver {
 public:
  explicit EagerDriver(std::shared_ptr<hostsim::SimulatedGpu> gpu)
      : SimulatedDriver(std::move(gpu)) {}
  VblankInfo WaitForVblank(std::uint32_t timeout_ms) override {
    // exchange returns the old value, so the first wait gets a vblank at once and later waits take
    // the simulated driver's normal timing.
    if (first_wait_.exchange(false)) return VblankInfo{1, 0, 0};
    return SimulatedDriver::WaitForVblank(timeout_ms);
  }
  // On the first call the left side is true and the base class is not asked. From then on the
  // answer is the simulated driver's own.
  bool HasFrame() override { return first_frame_.exchange(false) || SimulatedDriver::HasFrame(); }

 private:
  std::atomic<bool> first_wait_{true};   // [presentation thread]
  std::atomic<bool> first_frame_{true};  // [presentation thread]
};

// Swaps between two UI systems over 20 starts and compares totals at the end. A present missed by
// its hook leaves one UI system short of its drivers' count; one sent to the hook of an earlier
// start leaves one short and the other over.
void PresentHookPerStart(CheckContext& ctx) {
  CheckHost host;
  std::vector<std::shared_ptr<hostsim::SimulatedGpu>> gpus;
  host.host().drivers().Add(
      DriverType::kGraphics, "eager", [&gpus](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
        auto gpu = std::make_shared<hostsim::SimulatedGpu>(CheckHost::DefaultDriverConfig());
        // Keeps each start's GPU after its driver is gone, so that its present count can still be
        // read after Stop.
        gpus.push_back(gpu);
        return std::make_unique<EagerDriver>(gpu);
      });
  // Declared before the module, and so destroyed after it: the module may hold a pointer to either
  // one while it is started.
  hostsim::UISystem uis[2];
  std::uint64_t presents_for[2] = {0, 0};
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", "eager");
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // The host hands out another UI system for each start; the module looks it up at start.
    hostsim::UISystem& ui = uis[round % 2];
    host.factory().Add<ui::IUISystem>(ui);
    const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
    ctx.Require(started.has_value(), "start failed: " + ResultText(started));
    // Each start must make exactly one driver: one in the list after round 0, 20 after round 19.
    // This also ensures that back() below is this round's GPU and not the last one's.
    ctx.Require(gpus.size() == static_cast<std::size_t>(round + 1), "no driver was made");
    const auto gpu = gpus.back();
    ctx.Require(WaitFor([&] { return gpu->PresentCount() >= 2; }), "no presents within 10 s");
    Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
    // Read after Stop, when the driver presents no more. Read earlier, the count would miss
    // presents made between the reading and the stop, and the exact comparison below would fail
    // for no fault of the module.
    presents_for[round % 2] += gpu->PresentCount();
  }
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
  for (int i = 0; i < 2; ++i) {
    // Compared for equality, not as a minimum, since one present too many is as wrong as one too
    // few. Each UI system had 10 of the 20 starts.
    ctx.Expect(uis[i].PrePresentCount() == presents_for[i],
               Format("UI system {} over its {} starts: {}", i + 1, kRounds / 2,
                      PresentMismatch(uis[i].PrePresentCount(), presents_for[i])));
  }
}

// The two calls of each frame that the module makes on the presentation thread, in the order it
// made them: the UI system's look at the frame ('U') and the driver's present ('P').
class FrameCalls {
 public:
  struct Call {
    char what;
    const IDriverPresentation* presentation;
  };
  // [presentation thread]
  void Add(char what, const IDriverPresentation* presentation) {
    std::lock_guard lock(mutex_);
    // Calls past the limit are dropped so that a long run cannot grow the list without end. The
    // limit is even: a well-ordered run fills it with 2048 whole pairs and ends on a 'P', so the
    // cut does not look like a PrePresent without its Present.
    if (calls_.size() < kKept) calls_.push_back({what, presentation});
  }
  // [check thread]
  std::vector<Call> Calls() const {
    // Returns a copy made under the lock, so the caller can walk it while the presentation thread
    // goes on adding.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr std::size_t kKept = 4096;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

class RecordingDriver final : public hostsim::SimulatedDriver {
 public:
  RecordingDriver(std::shared_ptr<hostsim::SimulatedGpu> gpu, FrameCalls& calls)
      : SimulatedDriver(std::move(gpu)), calls_(calls) {}
  // [presentation thread]
  Result<> Present() override {
    // Noted before the base class presents, so the list shows the order in which the calls were
    // made, even if the present then fails. The cast gives the address of the IDriverPresentation
    // part, the same one the UI system sees through its reference; other bases may lie at other
    // addresses.
    calls_.Add('P', static_cast<IDriverPresentation*>(this));
    return SimulatedDriver::Present();
  }

 private:
  FrameCalls& calls_;
};

class RecordingUISystem final : public hostsim::UISystem {
 public:
  explicit RecordingUISystem(FrameCalls& calls) : calls_(calls) {}
  // [presentation thread]
  Result<> PrePresent(IDriverPresentation& presentation) override {
    // Noted on entry, as in RecordingDriver::Present, so that the two kinds of entry can be
    // compared by position.
    calls_.Add('U', &presentation);
    return UISystem::PrePresent(presentation);
  }

 private:
  FrameCalls& calls_;
};

// Records both calls of each frame in one shared list, stops the module, and then checks that the
// list is made of 'U', 'P' pairs with the same presentation in both.
void PrePresentBeforePresent(CheckContext& ctx) {
  CheckHost host;
  // Declared before the module because both the UI system and the driver keep a reference to it
  // and write to it from the presentation thread.
  FrameCalls calls;
  RecordingUISystem ui(calls);
  host.factory().Add<ui::IUISystem>(ui);
  std::shared_ptr<hostsim::SimulatedGpu> gpu;
  host.host().drivers().Add(
      DriverType::kGraphics, "recording", [&](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
        gpu = std::make_shared<hostsim::SimulatedGpu>(CheckHost::DefaultDriverConfig());
        return std::make_unique<RecordingDriver>(gpu, calls);
      });
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  AttachAndStart(ctx, *graphics, host, "recording");
  ctx.Require(gpu != nullptr, "no driver was made");
  // The result is kept and judged after Stop and Detach. Requiring it here would throw out of the
  // check with the module still started and its presentation thread using these locals.
  const bool presented = WaitFor([&] { return gpu->PresentCount() >= 20; });
  Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
  ctx.Require(presented, "fewer than 20 presents within 10 s");

  // Each frame: one look at the driver's own presentation, then its present; nothing else.
  const std::vector<FrameCalls::Call> made = calls.Calls();
  std::size_t frame = 1;
  // Doubles as the state of the walk: null means a 'U' is due, anything else that a 'P' is. Null
  // is free for this because a recorded presentation is the address of an object. For U P U P the
  // walk ends with null and `frame` at 3.
  const IDriverPresentation* looked_at = nullptr;  // this frame's PrePresent, once made
  for (const FrameCalls::Call& call : made) {
    if (call.what == 'U') {
      // A break in the order ends the check here and at the 'P' test below, since the pairs after
      // it can no longer be matched to frames. A wrong presentation leaves the pairing intact, so
      // that failure is noted and the walk goes on.
      if (!ctx.Expect(looked_at == nullptr,
                      Format("frame {}: two PrePresent calls before its Present", frame))) {
        return;
      }
      looked_at = call.presentation;
      continue;
    }
    if (!ctx.Expect(looked_at != nullptr, Format("frame {}: the driver's Present came before the "
                                                 "UI system's PrePresent of that frame",
                                                 frame))) {
      return;
    }
    ctx.Expect(
        looked_at == call.presentation,
        Format("frame {}: PrePresent was shown another presentation than the driver's", frame));
    looked_at = nullptr;
    ++frame;
  }
  // A 'U' left over at the end means that the module stopped between the two calls of a frame.
  ctx.Expect(looked_at == nullptr,
             Format("frame {}: PrePresent without a Present after it", frame));
  // `frame` is the number of the next frame, hence one less: after U P U P it is 3 and the note
  // says 2.
  ctx.Note(Format("{} frames, each PrePresent first", frame - 1));
}

}  // namespace

void AddLifecycleChecks(std::vector<Check>& checks) {
  // Puts the group's name in front, so "start-errors" is listed as "lifecycle.start-errors". The
  // two process flags of Check keep their default of false, so these checks may also run with
  // --in-process.
  const auto add = [&](std::string name, std::string what, void (*run)(CheckContext&)) {
    checks.push_back(Check{.name = "lifecycle." + name, .level = 1, .what = what, .run = run});
  };
  add("attach-missing-service",
      "each required service left out: kind 12 naming it, nothing registered, nothing kept",
      &AttachMissingService);
  add("attach-detach-attach", "attach registers the group and category, detach takes them back",
      &AttachDetachAttach);
  add("start-families-and-drivers", "start under families 0, 1, 2 with each driver name, then stop",
      &StartFamiliesAndDrivers);
  add("start-errors", "every start error by kind and exact text, and what is left afterwards",
      &StartErrors);
  add("start-without-surface", "a UI system without a surface: the driver runs unstarted",
      &StartWithoutSurface);
  add("stop-detach-orders", "stop and detach in the orders a host may use, against the model",
      &StopDetachOrders);
  add("queries-between-steps",
      "the graphics interfaces between the steps: the same system until a detach, then a fresh one",
      &QueriesBetweenSteps);
  add("start-while-started", "a second start stops the driver held and takes a new one",
      &StartWhileStarted);
  add("detach-while-started", "a detach while started stops first", &DetachWhileStarted);
  add("attach-while-attached", "an attach while attached detaches first, then takes the new host",
      &AttachWhileAttached);
  add("presents-go-to-the-started-host",
      "every present reaches the UI system of the host that started it, first, and no other",
      &PresentsGoToTheStartedHost);
  add("pre-present-before-present",
      "the UI system's PrePresent of each frame comes before the driver's Present of it",
      &PrePresentBeforePresent);
  add("present-hook-per-start",
      "a start's hook sees the first present of its driver, and no present after its stop",
      &PresentHookPerStart);
}

}  // namespace vek::vekcheck
