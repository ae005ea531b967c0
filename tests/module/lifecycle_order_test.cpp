// The built module driven through its exports in orders a host may use besides the usual Attach,
// Start, Stop, Detach: after each, nothing of the module may use what the host was free to destroy.
// A host object the module must no longer reach is first retired (it then counts every call) and
// then destroyed, so that a late call fails the test here and is a use after free under ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"

// Blocks cross the module's boundary by design (see library_test.cpp): AddressSanitizer would
// report each release on the other side as a mismatch.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace vek {
namespace {

using hostsim::LoadedModule;
using hostsim::ModuleLoader;

constexpr auto kWait = std::chrono::seconds(10);
// How long a retired object is watched for late calls: several frames of the simulated driver.
constexpr auto kWatch = std::chrono::milliseconds(150);

template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A UI system the host lets go of at a moment of the test's choosing: from Retire on, every call
// is counted as one the module should not have made.
class RetiringUISystem final : public hostsim::UISystem {
 public:
  void Retire() { retired_ = true; }
  std::uint64_t CallsAfterRetire() const { return calls_after_retire_.load(); }

  Result<PresentationSurface> GetPresentationSurface() override {
    if (retired_) ++calls_after_retire_;
    return UISystem::GetPresentationSurface();
  }
  Result<> PrePresent(IDriverPresentation& presentation) override {
    if (retired_) ++calls_after_retire_;
    return UISystem::PrePresent(presentation);
  }

 private:
  std::atomic<bool> retired_{false};
  std::atomic<std::uint64_t> calls_after_retire_{0};
};

// One host with a retiring UI system in place of its own and the simulated driver as "null".
struct TestHost {
  TestHost() : ui(std::make_unique<RetiringUISystem>()) {
    host.factory().Add<ui::IUISystem>(*ui);
    drivers = hostsim::SimulatedDriverFactory::Register(host.drivers(), "null");
  }
  // The host offers a new UI system in place of the old one, which it retires and hands back to
  // be destroyed.
  std::unique_ptr<RetiringUISystem> ReplaceUISystem() {
    ui->Retire();
    std::unique_ptr<RetiringUISystem> old = std::exchange(ui, std::make_unique<RetiringUISystem>());
    host.factory().Add<ui::IUISystem>(*ui);
    return old;
  }
  // Whether the registry holds the module's settings group.
  bool HoldsTheGroup() { return host.settings().Render("gpu.driver").has_value(); }

  hostsim::Host host;
  std::unique_ptr<RetiringUISystem> ui;
  std::shared_ptr<hostsim::SimulatedDriverFactory> drivers;
};

class LifecycleOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<LoadedModule> loaded = ModuleLoader::Load(VEKGPU_LIBRARY_PATH);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    library_ = std::move(*loaded);
    module_ = library_.CreateInterfaceAs<IModule>();
    ASSERT_NE(module_, nullptr);
  }

  gpu::IGraphicsSystem* System() { return library_.CreateInterfaceAs<gpu::IGraphicsSystem>(); }

  // Attaches to `host`, selects the simulated driver, starts and waits for frames shown to the UI.
  void AttachAndStart(TestHost& host) {
    ASSERT_TRUE(module_->Attach(host.host.factory()).has_value());
    ASSERT_TRUE(host.host.settings().Apply("gpu.driver=null").has_value());
    StartAndWaitForFrames(host);
  }
  void StartAndWaitForFrames(TestHost& host) {
    const std::uint64_t before = host.ui->PrePresentCount();
    const Result<> started = module_->Start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    ASSERT_TRUE(WaitFor([&] { return host.ui->PrePresentCount() >= before + 3; }));
  }

  // The driver `host` made last went the way Stop takes it: shut down once, then destroyed.
  static void ExpectDriverStopped(TestHost& host) {
    const std::shared_ptr<hostsim::SimulatedGpu> gpu = host.drivers->Latest();
    ASSERT_NE(gpu, nullptr);
    EXPECT_FALSE(gpu->Started());
    EXPECT_FALSE(gpu->DriverAlive());
    EXPECT_EQ(gpu->CountCalls(hostsim::SimulatedCall::kShutdown), 1u);
  }

  // Retires the host's UI system, watches it for late calls, then destroys it and watches on.
  static void RetireAndDestroyUISystem(TestHost& host) {
    host.ui->Retire();
    std::this_thread::sleep_for(kWatch);
    EXPECT_EQ(host.ui->CallsAfterRetire(), 0u);
    host.host.factory().Remove(ui::IUISystem::kInterfaceName, ui::IUISystem::kInterfaceVersion);
    host.ui.reset();
    std::this_thread::sleep_for(kWatch);
  }

  // Declared before the library, so that the hosts outlive its unload.
  TestHost first_;
  TestHost second_;
  LoadedModule library_;
  IModule* module_ = nullptr;
};

TEST_F(LifecycleOrderTest, DetachWhileStartedStopsFirst) {
  AttachAndStart(first_);
  gpu::IGraphicsSystem* const system = System();
  ASSERT_NE(system, nullptr);
  ASSERT_TRUE(system->HasDriver());

  module_->Detach();
  // Stopped as by Stop: the presentation thread joined, the driver shut down and destroyed.
  EXPECT_FALSE(system->HasDriver());
  ExpectDriverStopped(first_);
  EXPECT_FALSE(first_.HoldsTheGroup());
  RetireAndDestroyUISystem(first_);

  // Nothing is left to start from; the host may attach again and start anew.
  EXPECT_EQ(module_->Start().error().message, "the graphics module is not attached to a host");
  first_.ui = std::make_unique<RetiringUISystem>();
  first_.host.factory().Add<ui::IUISystem>(*first_.ui);
  AttachAndStart(first_);
  module_->Stop();
  module_->Detach();
}

TEST_F(LifecycleOrderTest, AttachToASecondHostDetachesFromTheFirst) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "attached");
    if (started) {
      AttachAndStart(first_);
    } else {
      ASSERT_TRUE(module_->Attach(first_.host.factory()).has_value());
      ASSERT_TRUE(first_.host.settings().Apply("gpu.driver=null").has_value());
    }
    gpu::IGraphicsSystem* const old_system = System();

    ASSERT_TRUE(module_->Attach(second_.host.factory()).has_value());
    // The first host's registry and logger hold nothing of the module any more.
    EXPECT_FALSE(first_.HoldsTheGroup());
    EXPECT_TRUE(first_.host.settings().List().empty());
    EXPECT_TRUE(second_.HoldsTheGroup());
    if (started) {
      ExpectDriverStopped(first_);
      RetireAndDestroyUISystem(first_);
      first_.ui = std::make_unique<RetiringUISystem>();
      first_.host.factory().Add<ui::IUISystem>(*first_.ui);
    }
    // The detach made the system stale: the second host has a fresh one at its defaults.
    gpu::IGraphicsSystem* const system = System();
    EXPECT_NE(system, old_system);
    EXPECT_EQ(second_.host.settings().Render("gpu.driver").value_or(""), "any");
    EXPECT_FALSE(system->HasDriver());

    // A detach now, and a query that makes another fresh system, destroy the group the first
    // registry would have kept; it must read nothing of it.
    module_->Detach();
    EXPECT_NE(library_.CreateInterface("vek::gpu::IGraphicsControl", 1), nullptr);
    EXPECT_TRUE(first_.host.settings().List().empty());
    EXPECT_TRUE(second_.host.settings().List().empty());
  }
}

TEST_F(LifecycleOrderTest, AttachTwiceToOneHostHoldsOneRegistration) {
  AttachAndStart(first_);
  ASSERT_TRUE(module_->Attach(first_.host.factory()).has_value());
  ExpectDriverStopped(first_);
  // One group, at its defaults again, and a start from it goes to the same UI system.
  EXPECT_EQ(first_.host.settings().Render("gpu.driver").value_or(""), "any");
  ASSERT_TRUE(first_.host.settings().Apply("gpu.driver=null").has_value());
  StartAndWaitForFrames(first_);
  module_->Detach();
  EXPECT_FALSE(first_.HoldsTheGroup());
}

TEST_F(LifecycleOrderTest, AStartAfterStopShowsFramesOnlyToTheUISystemOfNow) {
  AttachAndStart(first_);
  // The host replaces its UI system between Stop and Start, several times over: each frame of a
  // start goes to the UI system it found, none to one the host has let go of.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    module_->Stop();
    std::unique_ptr<RetiringUISystem> old_ui = first_.ReplaceUISystem();
    StartAndWaitForFrames(first_);
    EXPECT_EQ(old_ui->CallsAfterRetire(), 0u);
    // Destroyed while the new start presents.
    old_ui.reset();
  }
  module_->Stop();
  module_->Detach();
}

}  // namespace
}  // namespace vek
