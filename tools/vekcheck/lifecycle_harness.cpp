#include "tools/vekcheck/lifecycle_harness.h"

#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include "host/app_info.h"
#include "host/format.h"
#include "host/log.h"

namespace vek::vekcheck {
namespace {

// An app info that has no app description to give.
class NoDescriptionAppInfo final : public IAppInfo {
 public:
  const AppDescription* GetAppDescription() override { return nullptr; }
};

// A category under the module's name: a logger takes it only while the module's is not there.
constexpr log::LogCategory kProbeCategory{"gpu", "vekcheck's probe of the gpu category", 0xffff};

// Two successes are equal, and two failures are equal only if their errors are; a success against
// a failure is always a difference.
bool SameResult(const Result<>& a, const Result<>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a.has_value() || a.error() == b.error();
}

}  // namespace

// The hostsim host behind one model host.
struct LifecycleHarness::RealHost {
  // The options are filled in by a lambda because `host` is built from them in the initializer
  // list. The body runs once all members exist, so it can hand `no_description` to the host and
  // fill `factories`.
  explicit RealHost(const hostsim::ModelHost& m)
      : host([&] {
          hostsim::HostOptions options;
          options.graphics_family = m.graphics_family;
          options.offer_driver_context = m.offers_driver_context;
          options.offer_app_info = m.offers_app_info;
          options.offer_settings_registry = m.offers_settings_registry;
          options.offer_logger = m.offers_logger;
          options.offer_ui_system = m.offers_ui_system;
          options.offer_driver_registry = m.offers_driver_registry;
          options.guest_memory_bytes = 4096;
          return options;
        }()) {
    if (m.offers_app_info && !m.gives_app_description) host.factory().Add<IAppInfo>(no_description);
    if (m.surface_error) host.ui().SetSurfaceError(Error{6, "the window is closed", 0});
    for (const auto& [name, kind] : m.drivers) {
      hostsim::SimulatedDriverConfig config = CheckHost::DefaultDriverConfig();
      // Every kind but kPlain is a xenos driver, including the two that fail, so those differ from
      // a working one by their error alone.
      config.xenos = kind != hostsim::ModelDriver::kPlain;
      // A start error is part of the config and must be set before Register takes it; a select
      // error is set on the factory that Register returns.
      if (kind == hostsim::ModelDriver::kStartError) config.start_error = m.start_error;
      auto factory = hostsim::SimulatedDriverFactory::Register(host.drivers(), name, config);
      if (kind == hostsim::ModelDriver::kSelectError) factory->SetError(m.select_error);
      factories.push_back(std::move(factory));
    }
  }

  // Lists the drivers factory by factory, in the order of the model host's drivers, so a newer
  // driver from an early factory stands before an older one from a later factory.
  std::vector<std::shared_ptr<hostsim::SimulatedGpu>> Made() const {
    std::vector<std::shared_ptr<hostsim::SimulatedGpu>> made;
    for (const auto& factory : factories) {
      for (auto& gpu : factory->Made()) made.push_back(std::move(gpu));
    }
    return made;
  }

  // Whether the module's log category is registered with this host's logger.
  bool CategoryRegistered() {
    const log::LogCategory* const probe[] = {&kProbeCategory};
    // A refused registration means the name is taken. One that succeeds is undone at once, or the
    // probe itself would hold the name against the module's next attach.
    if (!host.logger().RegisterCategories(probe)) return true;
    host.logger().UnregisterCategories(probe);
    return false;
  }

  hostsim::Host host;
  NoDescriptionAppInfo no_description;
  std::vector<std::shared_ptr<hostsim::SimulatedDriverFactory>> factories;
};

// The text names a step in failures and in the history. For example, kSetDriver with text "null"
// and host 0 gives "gpu.driver=null on host 0", and a query with empty text shows the interface it
// really asks for.
std::string StepText(const LifecycleStep& step) {
  switch (step.op) {
    case LifecycleOp::kAttach:
      return Format("attach(host {})", step.host);
    case LifecycleOp::kDetach:
      return "detach";
    case LifecycleOp::kStart:
      return "start";
    case LifecycleOp::kStop:
      return "stop";
    case LifecycleOp::kQuery:
      return Format("query({})", step.text.empty() ? "vek::gpu::IGraphicsSystem 1" : step.text);
    case LifecycleOp::kSetDriver:
      return Format("gpu.driver={} on host {}", step.text, step.host);
    case LifecycleOp::kReload:
      return "unload and load";
  }
  return "?";
}

LifecycleHarness::LifecycleHarness(CheckContext& ctx, std::vector<hostsim::ModelHost> hosts)
    : ctx_(ctx), model_(hosts) {
  for (const hostsim::ModelHost& m : hosts) hosts_.push_back(std::make_unique<RealHost>(m));
  pre_presents_seen_.assign(hosts_.size(), 0);
  module_ = LoadModule(ctx);
  graphics_ = RequireInterface<IModule>(ctx, module_);
}

// The members, hosts included, are destroyed only after this body, so the module has let go of its
// host and is unloaded while the hosts still exist. `graphics_` is null from Unload until a reload
// has found the new module's interface.
LifecycleHarness::~LifecycleHarness() {
  const Step call(ctx_, "stop, detach and unload at the end of the sequence");
  if (graphics_ != nullptr) {
    graphics_->Stop();
    graphics_->Detach();
  }
  Unload();
}

// Both pointers come from the module and would dangle once it is gone. The null `last_system_`
// also makes the next query skip the address comparison, so `last_generation_` needs no reset.
void LifecycleHarness::Unload() {
  graphics_ = nullptr;
  last_system_ = nullptr;
  (void)module_.Unload();
}

bool LifecycleHarness::RunAll(const std::vector<LifecycleStep>& steps) {
  for (const LifecycleStep& step : steps) {
    if (!Run(step)) return false;
  }
  return true;
}

bool LifecycleHarness::Compare(const LifecycleStep& step, const Result<>& real,
                               const Result<>& modelled) {
  return ctx_.Expect(SameResult(real, modelled), Format("{} gave {}, expected {}", StepText(step),
                                                        ResultText(real), ResultText(modelled)));
}

bool LifecycleHarness::Run(const LifecycleStep& step) {
  history_.push_back(StepText(step));
  const std::string where = Format("after {}", history_.size() <= 12 ? "" : "... ");
  std::string steps;
  for (std::size_t i = history_.size() > 12 ? history_.size() - 12 : 0; i < history_.size(); ++i) {
    steps += (steps.empty() ? "" : ", ") + history_[i];
  }
  const std::string after = where + steps;

  const bool held_before = model_.state().driver_held;
  const std::optional<std::size_t> attached_before = model_.state().attached_host;
  // Both counts of a run's start are read here, before the call: a presentation thread may
  // finish a frame while Start has not yet returned, and that frame belongs to the run on both
  // sides.
  std::uint64_t pre_presents_before = 0;
  std::uint64_t presents_before = 0;
  if (attached_before) {
    pre_presents_before = hosts_[*attached_before]->host.ui().PrePresentCount();
    presents_before = PresentsOf(*attached_before);
  }

  bool ok = true;
  // Every step is a call into the module (a setting's commit reaches its graphics system).
  std::optional<Step> call(std::in_place, ctx_, StepText(step));
  switch (step.op) {
    case LifecycleOp::kAttach:
      ok = Compare(step, graphics_->Attach(hosts_.at(step.host)->host.factory()),
                   model_.Attach(step.host));
      break;
    case LifecycleOp::kDetach:
      graphics_->Detach();
      model_.Detach();
      break;
    case LifecycleOp::kStart:
      ok = Compare(step, graphics_->Start(), model_.Start());
      break;
    case LifecycleOp::kStop:
      graphics_->Stop();
      model_.Stop();
      break;
    case LifecycleOp::kQuery: {
      model_.Query();
      if (step.text == "control") {
        ok = ctx_.Expect(module_.CreateInterfaceAs<gpu::IGraphicsControl>() != nullptr,
                         Format("{}: no graphics control", after));
        break;
      }
      if (!step.text.empty()) {
        // A version nothing has: null, and still the system is made if it is due.
        ok = ctx_.Expect(module_.CreateInterface(step.text.c_str(), 7) == nullptr,
                         Format("{}: {} 7 was answered", after, step.text));
        break;
      }
      auto* const system = module_.CreateInterfaceAs<gpu::IGraphicsSystem>();
      if (!ctx_.Expect(system != nullptr, Format("{}: no graphics system", after))) return false;
      const std::uint64_t generation = model_.state().system_generation;
      if (last_system_ != nullptr && generation == last_generation_) {
        ok &= ctx_.Expect(
            system == last_system_,
            Format("{}: another graphics system than before, with no detach between", after));
      } else if (last_system_ != nullptr && generation == last_generation_ + 1) {
        // Made while the one before was alive, so at another address; after two or more makings
        // the address of a freed one may come back.
        ok &= ctx_.Expect(system != last_system_,
                          Format("{}: the old graphics system, where a fresh one was due", after));
      }
      last_system_ = system;
      last_generation_ = generation;
      ok &= ctx_.Expect(system->HasDriver() == model_.state().driver_held,
                        Format("{}: HasDriver() is {}, expected {}", after, system->HasDriver(),
                               model_.state().driver_held));
      const std::string name = system->DriverName();
      ok &= ctx_.Expect(
          name == model_.DriverName(),
          Format("{}: DriverName() is '{}', expected '{}'", after, name, model_.DriverName()));
      break;
    }
    case LifecycleOp::kSetDriver:
      ok = Compare(step, hosts_.at(step.host)->host.settings().Set("gpu.driver", step.text),
                   model_.SetDriver(step.host, step.text));
      break;
    case LifecycleOp::kReload:
      Unload();
      model_.Reload();
      module_ = LoadModule(ctx_);
      graphics_ = RequireInterface<IModule>(ctx_, module_);
      break;
  }
  call.reset();
  if (!ok) {
    ctx_.Note(after);
    return false;
  }

  // The presents of a run of held drivers; a Start that takes a driver while none was held opens
  // a run, with the UI system's count and its host's drivers' presents from before it.
  const bool held_after = model_.state().driver_held;
  if (!held_before && held_after && step.op == LifecycleOp::kStart) {
    session_ = std::make_unique<Session>();
    session_->host = *attached_before;
    session_->pre_presents_before = pre_presents_before;
    session_->presents_before = presents_before;
  }
  if (held_after && session_ != nullptr && model_.state().attached_host) {
    // The driver held now; a Start while started took another, made by any of the host's
    // factories, so it is found by being alive rather than by its place in the list.
    for (const auto& gpu : hosts_[session_->host]->Made()) {
      if (!gpu->DriverAlive() || gpu == session_->waited_on) continue;
      session_->waited_on = gpu;
      // Presents must flow, or the count below says nothing.
      ok &= ctx_.Expect(WaitFor([&] { return gpu->PresentCount() >= 1; }, std::chrono::seconds(5)),
                        Format("{}: the driver presented nothing within 5 s", after));
    }
  }
  ok = ok && CheckPresents(after);
  ok = ok && CheckObservations(after);
  if (!ok) ctx_.Note(after);
  return ok;
}

// Drivers already let go are counted too, so the sum does not drop when a run moves on to its next
// driver.
std::uint64_t LifecycleHarness::PresentsOf(std::size_t host) const {
  std::uint64_t presents = 0;
  for (const auto& gpu : hosts_[host]->Made()) presents += gpu->PresentCount();
  return presents;
}

bool LifecycleHarness::CheckPresents(const std::string& where) {
  bool ok = true;
  if (session_ != nullptr && !model_.state().driver_held) {
    // The run has ended: every present of the drivers its host made went to its host's UI
    // system, once.
    const std::uint64_t presents = PresentsOf(session_->host) - session_->presents_before;
    const std::uint64_t seen =
        hosts_[session_->host]->host.ui().PrePresentCount() - session_->pre_presents_before;
    ok &= ctx_.Expect(seen == presents, Format("{}: host {}: {}", where, session_->host,
                                               PresentMismatch(seen, presents)));
    pre_presents_seen_[session_->host] = hosts_[session_->host]->host.ui().PrePresentCount();
    session_.reset();
  }
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    const std::uint64_t count = hosts_[i]->host.ui().PrePresentCount();
    if (session_ == nullptr || session_->host != i) {
      ok &= ctx_.Expect(count == pre_presents_seen_[i],
                        Format("{}: host {}'s UI system saw {} presents while no driver of its "
                               "own was held",
                               where, i, count - pre_presents_seen_[i]));
    }
    pre_presents_seen_[i] = count;
  }
  return ok;
}

bool LifecycleHarness::CheckObservations(const std::string& where) {
  bool ok = true;
  const hostsim::ModelState& state = model_.state();
  std::size_t alive = 0;
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    RealHost& h = *hosts_[i];
    // An empty optional equals no index, so while the module is detached every host is expected to
    // lack the group and the category.
    const bool attached = state.attached_host == i;
    if (model_.hosts()[i].offers_settings_registry) {
      const bool group = h.host.settings().Render("gpu.driver").has_value();
      ok &=
          ctx_.Expect(group == attached, Format("{}: host {}'s settings registry {} the gpu group",
                                                where, i, group ? "has" : "lacks"));
    }
    if (model_.hosts()[i].offers_logger) {
      const bool category = h.CategoryRegistered();
      ok &= ctx_.Expect(category == attached, Format("{}: host {}'s logger {} the gpu category",
                                                     where, i, category ? "has" : "lacks"));
    }
    for (const auto& gpu : h.Made()) {
      if (!gpu->DriverAlive()) continue;
      ++alive;
      ok &=
          ctx_.Expect(attached, Format("{}: a driver of host {} is alive, which the module is not "
                                       "attached to",
                                       where, i));
      ok &= ctx_.Expect(
          gpu->Started() == state.driver_started,
          Format("{}: the held driver is {}started", where, gpu->Started() ? "" : "not "));
    }
  }
  // The count spans all hosts. Two live drivers on the attached host could each pass the checks
  // above, and only the total of 2 against 1 shows that one was not let go.
  const std::size_t expected = state.driver_held ? 1 : 0;
  ok &= ctx_.Expect(alive == expected,
                    Format("{}: {} drivers alive, expected {}", where, alive, expected));
  return ok;
}

}  // namespace vek::vekcheck
