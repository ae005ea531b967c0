// Lifecycle sequences through the module's exports: the input picks three hosts (each may leave out
// any service, give no app description, have a UI system without a surface, and have drivers that
// work, lack a Xenos interface, fail to be made or fail to start, under a family of 0, 1 or 2) and
// then a sequence of the calls a host makes, in any order: attach to one of them, detach, start,
// stop, interface queries, gpu.driver set through a host's registry, and unload.
//
// The model is hostsim's lifecycle model. After every call the target compares the call's result
// (kind and exact text) and what can be seen from outside: which host has the settings group and
// the log category registered, how many drivers are alive, started and shut down, the configured
// driver name and driver status of the graphics system a query gives, and the presents: while a
// driver is held, each one it makes reaches the UI system of its host first, and no UI system sees
// one otherwise. AddressSanitizer reports leaks and uses after free at the end of each input; a
// watchdog ends the process when one call does not return within kStepLimit.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "graphics/clock.h"
#include "graphics/log_category.h"
#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/lifecycle_model.h"
#include "hostsim/no_op_driver.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"
#include "interfaces/module_exports.h"
#include "module/module_instance.h"

namespace vek::fuzz {
namespace {

using hostsim::LifecycleModel;
using hostsim::ModelDriver;
using hostsim::ModelHost;

constexpr std::size_t kHosts = 3;
constexpr auto kStepLimit = std::chrono::seconds(20);

// Ends the process when one call of the module does not return in time: a deadlock (or a hang)
// is a finding like a crash. One thread for the whole process. [any thread]
class Watchdog {
 public:
  static Watchdog& Instance() {
    static Watchdog* const watchdog = new Watchdog();  // never destroyed: its thread runs to exit
    return *watchdog;
  }

  void Arm(std::string what) {
    std::lock_guard lock(mutex_);
    what_ = std::move(what);
    deadline_ = std::chrono::steady_clock::now() + kStepLimit;
    armed_ = true;
    changed_.notify_one();
  }
  void Disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }

 private:
  Watchdog() {
    std::thread([this] { Watch(); }).detach();
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!armed_) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = deadline_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ &&
          deadline_ == deadline) {
        std::fprintf(stderr, "deadlock: %s did not return within %lld s\n", what_.c_str(),
                     static_cast<long long>(kStepLimit.count()));
        std::abort();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;                                // guarded by mutex_
  std::chrono::steady_clock::time_point deadline_{};  // guarded by mutex_
  std::string what_;                                  // guarded by mutex_
};

// What one driver went through; shared by the driver and the target.
struct DriverRecord {
  std::size_t host = 0;
  std::atomic<int> starts{0};
  std::atomic<int> shutdowns{0};
  std::atomic<std::uint64_t> presents{0};
  std::atomic<bool> alive{true};
  bool unloaded = false;  // alive when the module was unloaded, which destroys it without Shutdown
};

class FuzzXenos final : public IXenosControl {
 public:
  void InitializeRingBuffer(std::uint32_t, std::uint32_t) override {}
  void EnableRingBufferRPtrWriteBack(std::uint32_t, std::uint32_t) override {}
  std::uint32_t ReadRegister(std::uint32_t) override { return 0; }
  void WriteRegister(std::uint32_t, std::uint32_t) override {}
};

// A driver whose vblanks come every few hundred microseconds, each with a frame ready, already
// past its pacing target, so that a started presentation thread presents at once and often.
class FuzzDriver final : public hostsim::NoOpDriver, public IDriverPresentation {
 public:
  FuzzDriver(std::shared_ptr<DriverRecord> record, bool xenos, std::optional<Error> start_error)
      : record_(std::move(record)), xenos_(xenos), start_error_(std::move(start_error)) {}
  ~FuzzDriver() override { record_->alive = false; }

  Result<> Shutdown() override {
    ++record_->shutdowns;
    return {};
  }
  IXenosControl* GetXenosControl() override { return xenos_ ? &xenos_control_ : nullptr; }
  Result<> Start(const PresentationSurface&) override {
    ++record_->starts;
    if (start_error_) return std::unexpected(*start_error_);
    return {};
  }
  VblankInfo WaitForVblank(std::uint32_t) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const std::int64_t now = gpu::SteadyNow();
    return VblankInfo{1, now - 20'000'000, 16'666'667};
  }
  bool HasFrame() override { return true; }
  Result<> Present() override {
    ++record_->presents;
    return {};
  }

 private:
  std::shared_ptr<DriverRecord> record_;
  bool xenos_;
  std::optional<Error> start_error_;
  FuzzXenos xenos_control_;
};

// An app info that has no description to give.
class NoDescriptionAppInfo final : public IAppInfo {
 public:
  const AppDescription* GetAppDescription() override { return nullptr; }
};

// The driver names a host may know, and what each selects there.
constexpr std::array<std::string_view, 5> kDriverNames = {"null", "plain", "broken", "stuck",
                                                          "vulkan"};
constexpr std::array<ModelDriver, 5> kDriverKinds = {ModelDriver::kXenos, ModelDriver::kPlain,
                                                     ModelDriver::kSelectError,
                                                     ModelDriver::kStartError, ModelDriver::kXenos};
// Texts set as gpu.driver, besides any bytes.
constexpr std::array<std::string_view, 8> kDriverTexts = {"any",   "null", "plain",  "broken",
                                                          "stuck", "none", "vulkan", "d3d12"};

// A set bit leaves something out, so that zero bytes give a full host.
ModelHost DecodeHost(ByteReader& in) {
  ModelHost host;
  const std::uint8_t missing = in.U8();
  host.offers_driver_context = !(missing & 0x01);
  host.offers_app_info = !(missing & 0x02);
  host.gives_app_description = !(missing & 0x04);
  host.offers_settings_registry = !(missing & 0x08);
  host.offers_logger = !(missing & 0x10);
  host.offers_ui_system = !(missing & 0x20);
  host.offers_driver_registry = !(missing & 0x40);
  host.surface_error = (missing & 0x80) != 0;
  const std::uint8_t family = in.U8();
  host.graphics_family = family % 3 == 0 ? 1 : (family % 3 == 1 ? 0 : 2);
  const std::uint8_t unknown_drivers = in.U8();
  for (std::size_t i = 0; i < kDriverNames.size(); ++i) {
    if (!(unknown_drivers & (1u << i))) host.drivers.emplace(kDriverNames[i], kDriverKinds[i]);
  }
  return host;
}

// A hostsim host built as a model host says.
struct RealHost {
  explicit RealHost(const ModelHost& model, std::size_t index)
      : host(hostsim::HostOptions{
            .graphics_family = model.graphics_family,
            .offer_driver_context = model.offers_driver_context,
            .offer_app_info = model.offers_app_info,
            .offer_settings_registry = model.offers_settings_registry,
            .offer_logger = model.offers_logger,
            .offer_ui_system = model.offers_ui_system,
            .offer_driver_registry = model.offers_driver_registry,
            .guest_memory_bytes = 4096,
        }) {
    if (model.offers_app_info && !model.gives_app_description) {
      host.factory().Add(IAppInfo::kInterfaceName, IAppInfo::kInterfaceVersion, &no_description);
    }
    if (model.surface_error) host.ui().SetSurfaceError(Error{6, "no window", 0});
    for (const auto& [name, kind] : model.drivers) {
      host.drivers().Add(
          DriverType::kGraphics, name,
          [this, index, kind, &model](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
            if (kind == ModelDriver::kSelectError) return std::unexpected(model.select_error);
            auto record = std::make_shared<DriverRecord>();
            record->host = index;
            drivers.push_back(record);
            std::optional<Error> start_error;
            if (kind == ModelDriver::kStartError) start_error = model.start_error;
            return std::make_unique<FuzzDriver>(record, kind != ModelDriver::kPlain, start_error);
          });
    }
  }

  hostsim::Host host;
  NoDescriptionAppInfo no_description;
  std::vector<std::shared_ptr<DriverRecord>> drivers;  // every driver made here, in order
};

std::string Describe(const Result<>& result) {
  if (result) return "success";
  return fmt::format("kind {} '{}'", result.error().kind, result.error().message);
}

class Harness {
 public:
  explicit Harness(std::vector<ModelHost> hosts) : model_(std::move(hosts)) {
    for (std::size_t i = 0; i < model_.hosts().size(); ++i) {
      real_.push_back(std::make_unique<RealHost>(model_.hosts()[i], i));
    }
    pre_presents_.assign(real_.size(), 0);
    gpu::detail::TeardownModuleInstance();  // the module as a fresh load has it
    module_ = static_cast<IModule*>(VekCreateInterface("vek::IModule", 2));
    if (module_ == nullptr) Mismatch("VekCreateInterface gives no vek::IModule 2");
  }

  // Stops and detaches the module, so that the hosts can go, and unloads it.
  ~Harness() {
    Watchdog::Instance().Arm("the final stop, detach and unload");
    module_->Stop();
    module_->Detach();
    gpu::detail::TeardownModuleInstance();
    Watchdog::Instance().Disarm();
  }

  void Attach(std::size_t host) {
    Step(fmt::format("attach({})", host));
    Compare(module_->Attach(real_[host]->host.factory()), model_.Attach(host));
    Observe();
  }
  void Detach() {
    Step("detach");
    module_->Detach();
    model_.Detach();
    Observe();
  }
  void Start() {
    Step("start");
    Compare(module_->Start(), model_.Start());
    Observe();
  }
  void Stop() {
    Step("stop");
    module_->Stop();
    model_.Stop();
    Observe();
  }
  // An interface query, and what the graphics system it gives says.
  void Query(std::uint8_t which) {
    Step(fmt::format("query {}", which % 4));
    model_.Query();
    switch (which % 4) {
      case 0: {
        auto* const system =
            static_cast<gpu::IGraphicsSystem*>(VekCreateInterface("vek::gpu::IGraphicsSystem", 1));
        if (system == nullptr) Mismatch("no vek::gpu::IGraphicsSystem 1");
        if (system->DriverName() != model_.DriverName()) {
          Mismatch("the graphics system's driver name is '{}', the model '{}'",
                   system->DriverName(), model_.DriverName());
        }
        if (system->HasDriver() != model_.state().driver_held) {
          Mismatch("the graphics system {} a driver, the model {}",
                   system->HasDriver() ? "has" : "has no",
                   model_.state().driver_held ? "holds one" : "none");
        }
        break;
      }
      case 1:
        if (VekCreateInterface("vek::gpu::IGraphicsControl", 1) == nullptr) {
          Mismatch("no vek::gpu::IGraphicsControl 1");
        }
        break;
      case 2:
        if (VekCreateInterface("vek::gpu::IGraphicsControl", 2) != nullptr) {
          Mismatch("vek::gpu::IGraphicsControl 2 answered");
        }
        break;
      case 3:
        if (module_->QueryInterface("vek::IModule", 2) != nullptr) {
          Mismatch("QueryInterface answers vek::IModule");
        }
        break;
    }
    Observe();
  }
  void SetDriver(std::size_t host, const std::string& text) {
    Step(fmt::format("set gpu.driver='{}' on host {}", text, host));
    Compare(real_[host]->host.settings().Set("gpu.driver", text), model_.SetDriver(host, text));
    Observe();
  }
  // The library unloaded and loaded again; a host unloads a module only once it is detached.
  void Reload() {
    if (model_.state().attached_host) return;
    Step("unload and load again");
    for (const auto& host : real_) {
      for (const auto& driver : host->drivers) driver->unloaded = driver->alive;
    }
    gpu::detail::TeardownModuleInstance();
    model_.Reload();
    module_ = static_cast<IModule*>(VekCreateInterface("vek::IModule", 2));
    Observe();
  }

 private:
  // Arms the watchdog for the step; Observe disarms it.
  void Step(const std::string& what) {
    history_ += what + "; ";
    Watchdog::Instance().Arm(history_);
  }

  void Compare(const Result<>& real, const Result<>& modelled) {
    if (real.has_value() != modelled.has_value() ||
        (!real && (real.error().kind != modelled.error().kind ||
                   real.error().message != modelled.error().message))) {
      Mismatch("{}: the module gives {}, the model {}", history_, Describe(real),
               Describe(modelled));
    }
  }

  void Observe() {
    Watchdog::Instance().Disarm();
    const hostsim::ModelState& state = model_.state();
    for (std::size_t i = 0; i < real_.size(); ++i) {
      hostsim::Host& host = real_[i]->host;
      const bool attached_here = state.attached_host == i;
      const bool group = host.settings().Render("gpu.driver").has_value();
      const bool category = host.logger().IsRegistered(gpu::kLogCategory);
      if (group != attached_here || category != attached_here) {
        Mismatch(
            "{}: host {} has the settings group {}and the log category {}, the model says "
            "the module is {}attached there",
            history_, i, group ? "" : "not ", category ? "" : "not ", attached_here ? "" : "not ");
      }
    }
    // Drivers: alive only while the model holds one; each shut down once when let go (an unload
    // destroys a held driver without), started when the UI system gave a surface.
    int alive = 0;
    for (const auto& host : real_) {
      for (const auto& driver : host->drivers) {
        if (driver->alive) {
          ++alive;
          if (driver->shutdowns != 0) Mismatch("{}: a driver alive after its shutdown", history_);
          if ((driver->starts == 1) != state.driver_started) {
            Mismatch("{}: the held driver was started {} times, the model says {}", history_,
                     driver->starts.load(), state.driver_started ? "once" : "never");
          }
        } else if (driver->shutdowns != (driver->unloaded ? 0 : 1)) {
          Mismatch("{}: a driver {} was shut down {} times", history_,
                   driver->unloaded ? "destroyed at unload" : "let go", driver->shutdowns.load());
        }
      }
    }
    if (alive != (state.driver_held ? 1 : 0)) {
      Mismatch("{}: {} drivers alive, the model holds {}", history_, alive,
               state.driver_held ? 1 : 0);
    }
    CheckPresents();
  }

  // Once no driver is held, the presents of the drivers since the last time none was held must
  // have reached their host's UI system, each before it went out, and no other UI system.
  void CheckPresents() {
    if (model_.state().driver_held) return;
    std::vector<std::uint64_t> presents(real_.size(), 0);
    for (const auto& host : real_) {
      for (const auto& driver : host->drivers) {
        presents[driver->host] += driver->presents.exchange(0);
      }
    }
    for (std::size_t i = 0; i < real_.size(); ++i) {
      const std::uint64_t seen = real_[i]->host.ui().PrePresentCount() - pre_presents_[i];
      if (seen != presents[i]) {
        Mismatch(
            "{}: host {}'s UI system saw {} frames before their present, its drivers made {} "
            "presents",
            history_, i, seen, presents[i]);
      }
      pre_presents_[i] = real_[i]->host.ui().PrePresentCount();
    }
  }

  LifecycleModel model_;
  std::vector<std::unique_ptr<RealHost>> real_;
  IModule* module_ = nullptr;
  std::string history_;
  std::vector<std::uint64_t> pre_presents_;  // each host's PrePresent count at that check
};

}  // namespace

void FuzzLifecycle(std::span<const std::uint8_t> input) {
  ByteReader in(input);
  std::vector<ModelHost> hosts;
  for (std::size_t i = 0; i < kHosts; ++i) hosts.push_back(DecodeHost(in));
  Harness harness(std::move(hosts));
  // Long sequences only repeat what short ones do, and each start costs a thread.
  for (int steps = 0; steps < 64 && !in.Empty(); ++steps) {
    switch (in.U8() % 8) {
      case 0:
        harness.Attach(in.U8() % kHosts);
        break;
      case 1:
        harness.Detach();
        break;
      case 2:
        harness.Start();
        break;
      case 3:
        harness.Stop();
        break;
      case 4:
        harness.Query(in.U8());
        break;
      case 5: {
        const std::size_t host = in.U8() % kHosts;
        const std::uint8_t text = in.U8();
        harness.SetDriver(host, text < 0xF0 ? std::string(kDriverTexts[text % kDriverTexts.size()])
                                            : in.Text(16));
        break;
      }
      case 6:
        harness.Reload();
        break;
      case 7:  // a pause, so that a started driver presents a few frames
        std::this_thread::sleep_for(std::chrono::milliseconds(in.U8() % 4));
        break;
    }
  }
}

}  // namespace vek::fuzz
