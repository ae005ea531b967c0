// The module object's lifecycle against the host stand-in and scripted drivers.
#include "module/graphics_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "graphics/clock.h"
#include "graphics/log_category.h"
#include "host/error.h"
#include "hostsim/host.h"
#include "hostsim/host_errors.h"
#include "hostsim/scripted_driver.h"
#include "vekbase/driver_registry.h"

namespace vek::gpu {
namespace {

using hostsim::DriverCall;
using hostsim::ScriptedDriver;
using ::testing::ElementsAre;

static_assert(!std::is_copy_constructible_v<GraphicsModule>);
static_assert(!std::is_move_constructible_v<GraphicsModule>);

constexpr auto kWait = std::chrono::seconds(10);

// Marks the probe writes into its script's call log, so that they line up with the driver's calls.
constexpr std::uint32_t kDestroyedMark = 0xD1E;

// What a probe saw of its own end. Shared with the test, so it outlives the driver.
struct ProbeRecord {
  std::atomic<bool> destroyed{false};
  // Presentation calls that had entered and not yet returned, at Shutdown and at destruction.
  std::atomic<int> in_flight_at_shutdown{-1};
  std::atomic<int> in_flight_at_destroy{-1};
};

// The driver the module owns: forwards to a ScriptedDriver that the test keeps, counts the
// presentation calls in flight, and logs its destruction as a mark.
class ProbeDriver final : public IDriver, public IDriverPresentation {
 public:
  ProbeDriver(std::shared_ptr<ScriptedDriver> script, std::shared_ptr<ProbeRecord> record,
              std::function<void()> on_get_xenos_control = {})
      : script_(std::move(script)),
        record_(std::move(record)),
        on_get_xenos_control_(std::move(on_get_xenos_control)) {}
  ~ProbeDriver() override {
    record_->in_flight_at_destroy = in_flight_.load();
    record_->destroyed = true;
    script_->Mark(kDestroyedMark);
  }

  Result<> Shutdown() override {
    record_->in_flight_at_shutdown = in_flight_.load();
    return script_->Shutdown();
  }
  IXenosControl* GetXenosControl() override {
    if (on_get_xenos_control_) on_get_xenos_control_();
    return script_->GetXenosControl();
  }
  Result<> Start(const PresentationSurface& surface) override { return script_->Start(surface); }
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory, std::uint32_t address,
                             std::uint32_t pitch) override {
    return script_->InitializeDisplay(mode, memory, address, pitch);
  }
  void ReleaseDisplay(std::uint32_t address) override { script_->ReleaseDisplay(address); }
  VblankInfo WaitForVblank(std::uint32_t timeout) override {
    const InFlight guard(in_flight_);
    return script_->WaitForVblank(timeout);
  }
  Result<> ApplyRequest(std::uint32_t first, std::uint32_t second) override {
    const InFlight guard(in_flight_);
    return script_->ApplyRequest(first, second);
  }
  bool HasFrame() override {
    const InFlight guard(in_flight_);
    return script_->HasFrame();
  }
  Result<> Present() override {
    const InFlight guard(in_flight_);
    return script_->Present();
  }

 private:
  struct InFlight {
    explicit InFlight(std::atomic<int>& count) : count_(count) { ++count_; }
    ~InFlight() { --count_; }
    std::atomic<int>& count_;
  };

  std::shared_ptr<ScriptedDriver> script_;
  std::shared_ptr<ProbeRecord> record_;
  const std::function<void()> on_get_xenos_control_;
  std::atomic<int> in_flight_{0};
};

// One driver made by a registered factory, as the test sees it.
struct MadeDriver {
  std::shared_ptr<ScriptedDriver> script;
  std::shared_ptr<ProbeRecord> record;
  IDriverPresentation* presentation = nullptr;
};

// Whether the graphics system has a present hook installed.
bool HookInstalled(GraphicsSystem& system) {
  const std::lock_guard lock(system.Core().hook_mutex);
  return static_cast<bool>(system.Core().present_hook);
}

bool IsPresentationCall(DriverCall call) {
  return call == DriverCall::kWaitForVblank || call == DriverCall::kApplyRequest ||
         call == DriverCall::kHasFrame || call == DriverCall::kPresent;
}

// The calls of a script without its presentation-thread traffic, for checking the control side's
// order.
std::vector<DriverCall> ControlCalls(const ScriptedDriver& script) {
  std::vector<DriverCall> calls;
  for (const hostsim::DriverCallRecord& record : script.Calls()) {
    if (!IsPresentationCall(record.call)) calls.push_back(record.call);
  }
  return calls;
}

// True when no presentation call is logged after the first call of kind `call`.
bool NoPresentationCallAfter(const ScriptedDriver& script, DriverCall call) {
  bool seen = false;
  for (const hostsim::DriverCallRecord& record : script.Calls()) {
    if (record.call == call) seen = true;
    if (seen && IsPresentationCall(record.call)) return false;
  }
  return seen;
}

// Registers, under `name`, a factory that makes a probe around a fresh scripted driver each time
// and appends it to `made`; `setup` scripts the driver before the module sees it.
// `on_get_xenos_control` runs at the start of each GetXenosControl.
void AddProbeDriver(DriverRegistry& registry, const std::string& name,
                    std::vector<MadeDriver>& made, ScriptedDriver::Options options = {},
                    std::function<void(ScriptedDriver&)> setup = {},
                    std::function<void()> on_get_xenos_control = {}) {
  registry.Add(DriverType::kGraphics, name,
               [&made, options, setup,
                on_get_xenos_control](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                 MadeDriver driver{std::make_shared<ScriptedDriver>(options),
                                   std::make_shared<ProbeRecord>()};
                 if (setup) setup(*driver.script);
                 auto probe = std::make_unique<ProbeDriver>(driver.script, driver.record,
                                                            on_get_xenos_control);
                 driver.presentation = probe.get();
                 made.push_back(driver);
                 return probe;
               });
}

// Stands between the module and the host's factory and logs, in one list, each lookup ("name
// version") and each GetAppDescription of the app info it hands out in place of the host's.
class RecordingFactory final : public IInterfaceFactory {
 public:
  explicit RecordingFactory(IInterfaceFactory& inner) : inner_(inner), app_info_(*this) {}

  IInterface* QueryInterface(std::string_view name, std::uint32_t version) override {
    log.push_back(std::string(name) + " " + std::to_string(version));
    IInterface* const found = inner_.QueryInterface(name, version);
    if (found == nullptr || name != IAppInfo::kInterfaceName) return found;
    app_info_.inner = static_cast<IAppInfo*>(found);
    return &app_info_;
  }

  std::vector<std::string> log;

 private:
  struct AppInfo final : IAppInfo {
    explicit AppInfo(RecordingFactory& factory) : owner(factory) {}
    const AppDescription* GetAppDescription() override {
      owner.log.push_back("GetAppDescription");
      return inner->GetAppDescription();
    }
    RecordingFactory& owner;
    IAppInfo* inner = nullptr;
  };

  IInterfaceFactory& inner_;
  AppInfo app_info_;
};

class GraphicsModuleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    module_.Stop();
    module_.Detach();
  }

  void AddDriver(const std::string& name, ScriptedDriver::Options options = {},
                 std::function<void(ScriptedDriver&)> setup = {},
                 std::function<void()> on_get_xenos_control = {}) {
    AddProbeDriver(host_.drivers(), name, made_, options, std::move(setup),
                   std::move(on_get_xenos_control));
  }

  // Attaches and points gpu.driver at `driver` (no assignment for an empty name).
  void AttachWithDriver(std::string_view driver) {
    ASSERT_TRUE(module_.Attach(host_.factory()).has_value());
    if (!driver.empty()) {
      ASSERT_TRUE(host_.settings().Apply("gpu.driver=" + std::string(driver)).has_value());
    }
  }

  void WaitForPrePresents(std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (host_.ui().PrePresentCount() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(host_.ui().PrePresentCount(), count);
  }

  hostsim::Host host_;
  std::vector<MadeDriver> made_;
  GraphicsModule module_;
  GraphicsSystem* system_ = nullptr;  // for a driver's probe
};

TEST_F(GraphicsModuleTest, PublishesItsNameAndDescriptorTables) {
  EXPECT_EQ(module_.Name(), "vekgpu");

  struct Expected {
    std::string_view name;
    std::uint32_t version;
    std::uint32_t flags;
  };
  const auto check = [](std::span<const InterfaceDescriptor> table,
                        std::vector<Expected> expected) {
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(std::string_view(table[i].name), expected[i].name);
      EXPECT_EQ(table[i].version, expected[i].version);
      EXPECT_EQ(table[i].flags, expected[i].flags);
    }
  };
  check(module_.RequiredInterfaces(), {{"vek::IDriverContext", 2, 0},
                                       {"vek::IAppInfo", 1, 0},
                                       {"vek::ISettingsRegistry", 1, 0},
                                       {"vek::ILogger", 2, 0}});
  check(module_.ProvidedInterfaces(),
        {{"vek::gpu::IGraphicsSystem", 1, 0}, {"vek::gpu::IGraphicsControl", 1, 1}});
  check(std::span(&kModuleInterface, 1), {{"vek::IModule", 2, 0}});
}

TEST_F(GraphicsModuleTest, AttachRegistersTheCategoryAndTheSettingsGroup) {
  ASSERT_TRUE(module_.Attach(host_.factory()).has_value());
  GraphicsSystem* const system = module_.System();
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(host_.logger().IsRegistered(kLogCategory));
  EXPECT_TRUE(host_.settings().IsRegistered(system->GetSettings()));
  // The registry now reaches the system's settings.
  ASSERT_TRUE(host_.settings().Apply("gpu.driver=vulkan").has_value());
  EXPECT_EQ(system->DriverName(), "vulkan");

  module_.Detach();
  EXPECT_FALSE(host_.logger().IsRegistered(kLogCategory));
  EXPECT_FALSE(host_.settings().IsRegistered(system->GetSettings()));
  EXPECT_TRUE(module_.SystemStale());
  // Detach leaves the system in place until it is next needed.
  EXPECT_EQ(module_.System(), system);
}

TEST_F(GraphicsModuleTest, AttachLooksUpInOrderAndStartAsksTheHostItKept) {
  AddDriver("scripted");
  RecordingFactory recording(host_.factory());
  ASSERT_TRUE(module_.Attach(recording).has_value());
  EXPECT_THAT(recording.log,
              ElementsAre("vek::IDriverContext 2", "vek::IAppInfo 1", "GetAppDescription",
                          "vek::ISettingsRegistry 1", "vek::ILogger 2"));

  recording.log.clear();
  ASSERT_TRUE(host_.settings().Apply("gpu.driver=scripted").has_value());
  ASSERT_TRUE(module_.Start().has_value());
  // The UI system first, then driver selection, which finds the host's registry through the same
  // factory.
  EXPECT_THAT(recording.log, ElementsAre("vek::ui::IUISystem 2",
                                         std::string(DriverRegistry::kInterfaceName) + " " +
                                             std::to_string(DriverRegistry::kInterfaceVersion)));
  EXPECT_EQ(made_.size(), 1u);
}

TEST(GraphicsModuleAttach, AMissingServiceIsRefusedAndNothingIsKept) {
  const struct {
    bool hostsim::HostOptions::*offer;
    std::string_view message;
  } cases[] = {
      {&hostsim::HostOptions::offer_driver_context,
       "the graphics module finds no vek::IDriverContext 2"},
      {&hostsim::HostOptions::offer_app_info, "the graphics module finds no vek::IAppInfo 1"},
      {&hostsim::HostOptions::offer_settings_registry,
       "the graphics module finds no vek::ISettingsRegistry 1"},
      {&hostsim::HostOptions::offer_logger, "the graphics module finds no vek::ILogger 2"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    hostsim::HostOptions options;
    options.*row.offer = false;
    hostsim::Host host(options);
    GraphicsModule module;

    const Result<> attached = module.Attach(host.factory());
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error(), (Error{kErrorKindMissingService, std::string(row.message), 0}));
    EXPECT_FALSE(host.logger().IsRegistered(kLogCategory));
    ASSERT_NE(module.System(), nullptr);
    EXPECT_FALSE(host.settings().IsRegistered(module.System()->GetSettings()));
    // No service was kept: Start finds the module unattached, Detach has nothing to undo.
    const Result<> started = module.Start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, kErrorKindMissingService);
    module.Detach();
    EXPECT_FALSE(module.SystemStale());
  }
}

TEST_F(GraphicsModuleTest, AnAppInfoWithoutADescriptionIsRefusedLikeAMissingService) {
  // Start would read the title's family from the record.
  struct NoDescription final : IAppInfo {
    const AppDescription* GetAppDescription() override { return nullptr; }
  } app_info;
  host_.factory().Add<IAppInfo>(app_info);
  const Result<> attached = module_.Attach(host_.factory());
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error(),
            (Error{kErrorKindMissingService, "the graphics module finds no app description", 0}));
  EXPECT_FALSE(host_.logger().IsRegistered(kLogCategory));
  EXPECT_EQ(module_.Start().error().message, "the graphics module is not attached to a host");
}

TEST_F(GraphicsModuleTest, AttachPassesOnTheLoggersAndTheRegistrysErrors) {
  // Another category and another group of the same name are already there.
  static constexpr log::LogCategory kOtherGpu{"gpu", "someone else's", 0xffff};
  const std::array<const log::LogCategory*, 1> others{&kOtherGpu};
  ASSERT_TRUE(host_.logger().RegisterCategories(others).has_value());

  const Result<> refused_by_logger = module_.Attach(host_.factory());
  ASSERT_FALSE(refused_by_logger.has_value());
  EXPECT_EQ(refused_by_logger.error().kind, hostsim::kErrorKindAlreadyRegistered);
  EXPECT_EQ(refused_by_logger.error(), host_.logger().RegisterCategories(kLogCategories).error());
  EXPECT_FALSE(host_.settings().IsRegistered(module_.System()->GetSettings()));

  host_.logger().UnregisterCategories(others);
  SettingOwner other_group("gpu");
  ASSERT_TRUE(host_.settings().Register(other_group).has_value());
  const Result<> refused_by_registry = module_.Attach(host_.factory());
  ASSERT_FALSE(refused_by_registry.has_value());
  EXPECT_EQ(refused_by_registry.error(),
            host_.settings().Register(module_.System()->GetSettings()).error());
  // The category registered before the refusal was let go again.
  EXPECT_FALSE(host_.logger().IsRegistered(kLogCategory));
  host_.settings().Unregister(other_group);
}

TEST(GraphicsModuleStart, AFamilyZeroTitleStartsWithoutUISystemOrDriver) {
  hostsim::HostOptions options;
  options.graphics_family = 0;
  options.offer_ui_system = false;
  hostsim::Host host(options);
  GraphicsModule module;
  ASSERT_TRUE(module.Attach(host.factory()).has_value());
  EXPECT_TRUE(module.Start().has_value());
  EXPECT_EQ(module.Driver(), nullptr);
  EXPECT_FALSE(module.System()->HasDriver());
  module.Stop();
  module.Detach();
}

// Start's refusals, each with what is left afterwards.
TEST(GraphicsModuleStart, RefusesWhatCannotServeTheTitle) {
  const struct {
    std::string_view label;
    std::uint8_t family;
    std::string driver;  // gpu.driver
    bool offer_ui;
    Error error;
    // The control calls of the driver the module took, or nullopt when none was made.
    std::optional<std::vector<DriverCall>> driver_calls;
    // Surfaces asked of the UI system: only once the driver has passed every check.
    std::uint64_t surface_requests = 0;
  } cases[] = {
      {"no UI system", 1, "plain", false, Error{12, "the graphics module finds no UI system", 0},
       std::nullopt},
      {"nothing selected", 1, "none", true,
       Error{8, "gpu.driver 'none' selects no graphics driver, and the app needs the xenos family",
             0},
       std::nullopt},
      {"factory error", 1, "broken", true,
       Error{hostsim::kErrorKindUnavailable, "the factory fails", 0}, std::nullopt},
      {"no Xenos interface", 1, "plain", true,
       Error{8,
             "the graphics driver 'plain' is not a Xenos driver, and the app needs the xenos "
             "family",
             0},
       std::vector{DriverCall::kGetXenosControl, DriverCall::kShutdown, DriverCall::kMark}},
      {"driver start fails", 2, "failing", true,
       Error{hostsim::kErrorKindUnavailable, "no device", 0},
       std::vector{DriverCall::kStart, DriverCall::kShutdown, DriverCall::kMark}, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    hostsim::HostOptions options;
    options.graphics_family = row.family;
    options.offer_ui_system = row.offer_ui;
    hostsim::Host host(options);
    std::vector<MadeDriver> made;
    AddProbeDriver(host.drivers(), "plain", made, {.with_xenos = false});
    AddProbeDriver(host.drivers(), "failing", made, {}, [](ScriptedDriver& script) {
      script.SetStartResult(MakeError(hostsim::kErrorKindUnavailable, "no device"));
    });
    host.drivers().Add(DriverType::kGraphics, "broken",
                       [](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                         return MakeError(hostsim::kErrorKindUnavailable, "the factory fails");
                       });
    GraphicsModule module;
    ASSERT_TRUE(module.Attach(host.factory()).has_value());
    ASSERT_TRUE(host.settings().Apply("gpu.driver=" + row.driver).has_value());

    const Result<> started = module.Start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), row.error);
    EXPECT_EQ(module.Driver(), nullptr);
    EXPECT_FALSE(module.System()->HasDriver());
    EXPECT_EQ(host.ui().SurfaceRequests(), row.surface_requests);
    if (row.driver_calls) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(ControlCalls(*made[0].script), *row.driver_calls);
      EXPECT_TRUE(made[0].record->destroyed);
    } else {
      EXPECT_TRUE(made.empty());
    }
    module.Detach();
  }
}

TEST_F(GraphicsModuleTest, MessagesQuoteTheNameDriverNameGives) {
  // "any" stands for the platform's default driver, which nothing here is registered as.
  AttachWithDriver("any");
  const std::string name = module_.System()->DriverName();
  EXPECT_NE(name, "any");
  const Result<> started = module_.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(
      started.error().message,
      "gpu.driver '" + name + "' selects no graphics driver, and the app needs the xenos family");
}

TEST_F(GraphicsModuleTest, OtherFamiliesNeedNeitherADriverNorAXenosOne) {
  host_.app_info().SetGraphicsFamily(2);
  AttachWithDriver("none");
  EXPECT_TRUE(module_.Start().has_value());
  EXPECT_EQ(module_.Driver(), nullptr);

  AddDriver("plain", {.with_xenos = false});
  ASSERT_TRUE(host_.settings().Apply("gpu.driver=plain").has_value());
  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_TRUE(module_.System()->HasDriver());
  // The Xenos check is not made: the only GetXenosControl is the graphics system's own at attach.
  EXPECT_THAT(ControlCalls(*made_[0].script),
              ElementsAre(DriverCall::kStart, DriverCall::kGetXenosControl));
  WaitForPrePresents(1);
}

TEST_F(GraphicsModuleTest, StartAttachesTheDriverAndShowsEachFrameToTheUISystem) {
  AddDriver("scripted");
  AddDriver("scripted");  // selected too, but only the first is taken
  AttachWithDriver("scripted");

  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_EQ(made_.size(), 2u);
  EXPECT_EQ(dynamic_cast<IDriverPresentation*>(module_.Driver()), made_[0].presentation);
  EXPECT_TRUE(module_.System()->HasDriver());
  EXPECT_EQ(host_.ui().SurfaceRequests(), 1u);
  // The spare driver went with the list, never started or shut down.
  EXPECT_TRUE(made_[1].record->destroyed);
  EXPECT_THAT(ControlCalls(*made_[1].script), ElementsAre(DriverCall::kMark));
  // Checked for Xenos, started, then attached (the graphics system asks again).
  EXPECT_THAT(
      ControlCalls(*made_[0].script),
      ElementsAre(DriverCall::kGetXenosControl, DriverCall::kStart, DriverCall::kGetXenosControl));

  WaitForPrePresents(3);
  EXPECT_EQ(host_.ui().LastPresentation(), made_[0].presentation);
  EXPECT_TRUE(made_[0].script->WaitForCount(DriverCall::kPresent, 3, kWait));
}

TEST_F(GraphicsModuleTest, WithoutASurfaceTheDriverIsAttachedUnstarted) {
  AddDriver("scripted");
  AttachWithDriver("scripted");
  host_.ui().SetSurfaceError(Error{hostsim::kErrorKindUnavailable, "no window", 0});

  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0].script->Count(DriverCall::kStart), 0u);
  EXPECT_TRUE(module_.System()->HasDriver());
  WaitForPrePresents(1);
}

TEST_F(GraphicsModuleTest, StopJoinsThePresentationThreadBeforeShuttingTheDriverDown) {
  AddDriver("scripted");
  AttachWithDriver("scripted");
  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_TRUE(made_[0].script->WaitForCount(DriverCall::kPresent, 2, kWait));

  module_.Stop();
  EXPECT_EQ(module_.Driver(), nullptr);
  EXPECT_FALSE(module_.System()->HasDriver());
  const MadeDriver& made = made_[0];
  EXPECT_EQ(made.record->in_flight_at_shutdown, 0);
  EXPECT_EQ(made.record->in_flight_at_destroy, 0);
  EXPECT_TRUE(NoPresentationCallAfter(*made.script, DriverCall::kShutdown));
  EXPECT_THAT(ControlCalls(*made.script),
              ElementsAre(DriverCall::kGetXenosControl, DriverCall::kStart,
                          DriverCall::kGetXenosControl, DriverCall::kShutdown, DriverCall::kMark));
  // A second Stop finds nothing to do.
  module_.Stop();
}

TEST_F(GraphicsModuleTest, StartWithADriverStillHeldStopsItFirst) {
  AddDriver("scripted");
  AttachWithDriver("scripted");
  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_TRUE(made_[0].script->WaitForCount(DriverCall::kPresent, 1, kWait));

  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_EQ(made_.size(), 2u);
  // The first driver went the way Stop takes it: thread joined, shut down, destroyed.
  EXPECT_EQ(made_[0].record->in_flight_at_shutdown, 0);
  EXPECT_EQ(made_[0].record->in_flight_at_destroy, 0);
  EXPECT_TRUE(NoPresentationCallAfter(*made_[0].script, DriverCall::kShutdown));
  EXPECT_FALSE(made_[1].record->destroyed);
  EXPECT_TRUE(made_[1].script->WaitForCount(DriverCall::kPresent, 1, kWait));
  EXPECT_TRUE(module_.System()->HasDriver());
}

TEST_F(GraphicsModuleTest, StartInstallsItsHookBeforeTheThreadAndStopRemovesIt) {
  // Whether a hook was in place at each GetXenosControl made on this thread: the Xenos check, then
  // the graphics system's own at attach, just before it starts the presentation thread.
  const std::thread::id control = std::this_thread::get_id();
  std::vector<bool> hook_at_query;
  AddDriver("scripted", {}, {}, [&] {
    if (std::this_thread::get_id() == control) hook_at_query.push_back(HookInstalled(*system_));
  });
  AttachWithDriver("scripted");
  system_ = module_.System();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hook_at_query.clear();
    ASSERT_TRUE(module_.Start().has_value());
    EXPECT_THAT(hook_at_query, ElementsAre(false, true));
    WaitForPrePresents(host_.ui().PrePresentCount() + 1);
    module_.Stop();
    EXPECT_FALSE(HookInstalled(*system_));
  }
}

// A stop that ends a paced wait early still lets its iteration present, and that frame too goes to
// the UI system first: the hook stays until the thread has been joined. The thread sits in a
// 150 ms wait after each vblank, so the stop finds it there.
TEST_F(GraphicsModuleTest, StopShowsTheUISystemTheFrameItsLastIterationPresents) {
  constexpr std::int64_t kPeriodNs = 200'000'000;
  AddDriver("scripted", {}, [](ScriptedDriver& script) {
    script.SetVblankSource([](std::uint32_t) -> std::optional<VblankInfo> {
      return VblankInfo{1, SteadyNow(), kPeriodNs};
    });
  });
  AttachWithDriver("scripted");
  ASSERT_TRUE(host_.settings().Apply("gpu.present_pacing_offset_us=150000").has_value());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t shown_before = host_.ui().PrePresentCount();
    ASSERT_TRUE(module_.Start().has_value());
    ScriptedDriver& script = *made_.back().script;
    // Past one present and into the next vblank's wait.
    ASSERT_TRUE(script.WaitForCount(DriverCall::kPresent, 1, kWait));
    ASSERT_TRUE(script.WaitForCount(DriverCall::kWaitForVblank, 2, kWait));
    module_.Stop();
    EXPECT_EQ(host_.ui().PrePresentCount() - shown_before, script.Count(DriverCall::kPresent));
  }
}

TEST_F(GraphicsModuleTest, DetachWhileStartedStopsFirst) {
  AddDriver("scripted");
  AttachWithDriver("scripted");
  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_TRUE(made_[0].script->WaitForCount(DriverCall::kPresent, 2, kWait));
  GraphicsSystem* const system = module_.System();

  module_.Detach();
  // Stopped as by Stop: thread joined, hook removed, driver shut down and destroyed.
  EXPECT_EQ(module_.Driver(), nullptr);
  EXPECT_FALSE(system->HasDriver());
  EXPECT_FALSE(HookInstalled(*system));
  const MadeDriver& made = made_[0];
  EXPECT_EQ(made.record->in_flight_at_shutdown, 0);
  EXPECT_TRUE(made.record->destroyed);
  EXPECT_TRUE(NoPresentationCallAfter(*made.script, DriverCall::kShutdown));
  // Then detached as always.
  EXPECT_FALSE(host_.logger().IsRegistered(kLogCategory));
  EXPECT_FALSE(host_.settings().IsRegistered(system->GetSettings()));
  EXPECT_TRUE(module_.SystemStale());
}

TEST(GraphicsModuleAttach, AttachWhileAttachedDetachesFirst) {
  const struct {
    std::string_view label;
    bool second_host;
    bool started;
  } cases[] = {
      {"same host", false, false},
      {"same host, started", false, true},
      {"second host", true, false},
      {"second host, started", true, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    hostsim::Host first;
    hostsim::Host second;
    hostsim::Host& next = row.second_host ? second : first;
    std::vector<MadeDriver> made;
    AddProbeDriver(first.drivers(), "scripted", made);
    GraphicsModule module;
    ASSERT_TRUE(module.Attach(first.factory()).has_value());
    ASSERT_TRUE(first.settings().Apply("gpu.driver=scripted").has_value());
    if (row.started) {
      ASSERT_TRUE(module.Start().has_value());
      ASSERT_TRUE(made[0].script->WaitForCount(DriverCall::kPresent, 1, kWait));
    }
    GraphicsSystem* const old_system = module.System();

    ASSERT_TRUE(module.Attach(next.factory()).has_value());
    // The first host's registry holds no group of a system the module may destroy (the old one is
    // gone now), and a started driver went the way Stop takes it.
    if (row.second_host) {
      EXPECT_TRUE(first.settings().List().empty());
      EXPECT_FALSE(first.logger().IsRegistered(kLogCategory));
    }
    if (row.started) {
      EXPECT_TRUE(made[0].record->destroyed);
      EXPECT_TRUE(NoPresentationCallAfter(*made[0].script, DriverCall::kShutdown));
    }
    EXPECT_EQ(module.Driver(), nullptr);
    // Attached to the next host with a fresh system, whose group is the one registered there.
    EXPECT_NE(module.System(), old_system);
    EXPECT_TRUE(next.settings().IsRegistered(module.System()->GetSettings()));
    EXPECT_EQ(next.settings().List().size(), 9u);
    EXPECT_TRUE(next.logger().IsRegistered(kLogCategory));
    module.Detach();
    EXPECT_TRUE(next.settings().List().empty());
  }
}

TEST_F(GraphicsModuleTest, TeardownStopsTheThreadThenDestroysTheDriverThenTheSystem) {
  AddDriver("scripted");
  AttachWithDriver("scripted");
  ASSERT_TRUE(module_.Start().has_value());
  ASSERT_TRUE(made_[0].script->WaitForCount(DriverCall::kPresent, 1, kWait));

  // Still attached and started (the host forgot Stop and Detach, and forgets the module's
  // registrations itself): teardown lets go of the services without calling the host.
  host_.settings().Unregister(module_.System()->GetSettings());
  host_.logger().UnregisterCategories(kLogCategories);
  module_.Teardown();
  EXPECT_FALSE(module_.Start().has_value());
  const MadeDriver& made = made_[0];
  EXPECT_TRUE(made.record->destroyed);
  EXPECT_EQ(made.record->in_flight_at_destroy, 0);
  // Destroyed without Shutdown.
  EXPECT_EQ(made.script->Count(DriverCall::kShutdown), 0u);
  EXPECT_TRUE(NoPresentationCallAfter(*made.script, DriverCall::kMark));
  EXPECT_EQ(module_.Driver(), nullptr);
  EXPECT_EQ(module_.System(), nullptr);
  // A second teardown finds nothing.
  module_.Teardown();
}

TEST_F(GraphicsModuleTest, AfterDetachTheNextNeedMakesAFreshSystemWithDefaultSettings) {
  AttachWithDriver("vulkan");
  GraphicsSystem* const old_system = module_.System();
  module_.Detach();
  EXPECT_EQ(module_.System(), old_system);

  IInterface* const control =
      module_.QueryInterface("vek::gpu::IGraphicsControl", IGraphicsControl::kInterfaceVersion);
  GraphicsSystem* const fresh = module_.System();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old_system);
  EXPECT_FALSE(module_.SystemStale());
  EXPECT_EQ(control, static_cast<IGraphicsControl*>(fresh));
  EXPECT_EQ(fresh->GetSettings().driver.Get(), "any");

  // Attach after a detach makes one as well, and registers that one.
  ASSERT_TRUE(module_.Attach(host_.factory()).has_value());
  EXPECT_EQ(module_.System(), fresh);
  module_.Detach();
  ASSERT_TRUE(module_.Attach(host_.factory()).has_value());
  EXPECT_NE(module_.System(), fresh);
  EXPECT_TRUE(host_.settings().IsRegistered(module_.System()->GetSettings()));
}

TEST_F(GraphicsModuleTest, DetachWithoutAttachOrTwiceDoesNothing) {
  module_.Detach();
  EXPECT_EQ(module_.System(), nullptr);
  EXPECT_FALSE(module_.SystemStale());

  ASSERT_TRUE(module_.Attach(host_.factory()).has_value());
  module_.Detach();
  module_.Detach();
  EXPECT_TRUE(module_.SystemStale());
  EXPECT_FALSE(host_.logger().IsRegistered(kLogCategory));
}

TEST_F(GraphicsModuleTest, QueryInterfaceAnswersExactNamesAndVersionsAndAlwaysMakesTheSystem) {
  const struct {
    std::string_view name;
    std::uint32_t version;
    bool answered;
  } cases[] = {
      {"vek::gpu::IGraphicsSystem", 1, true},
      {"vek::gpu::IGraphicsControl", 1, true},
      {"vek::gpu::IGraphicsSystem", 0, false},
      {"vek::gpu::IGraphicsControl", 2, false},
      {"vek::gpu::igraphicssystem", 1, false},
      {"vek::gpu::IGraphicsSystem ", 1, false},
      {"vek::gpu::IGraphicsSyste", 1, false},
      {"vek::IModule", 2, false},
      {"", 1, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << '"' << row.name << "\" " << row.version);
    GraphicsModule module;
    IInterface* const answer = module.QueryInterface(row.name, row.version);
    ASSERT_NE(module.System(), nullptr);
    EXPECT_EQ(answer != nullptr, row.answered);
  }

  IInterface* const system = module_.QueryInterface("vek::gpu::IGraphicsSystem", 1);
  IInterface* const control = module_.QueryInterface("vek::gpu::IGraphicsControl", 1);
  // Each answer is the base of the interface asked for, and the same pointer every time.
  EXPECT_EQ(system, static_cast<IGraphicsSystem*>(module_.System()));
  EXPECT_EQ(control, static_cast<IGraphicsControl*>(module_.System()));
  EXPECT_EQ(module_.QueryInterface("vek::gpu::IGraphicsSystem", 1), system);
}

}  // namespace
}  // namespace vek::gpu
