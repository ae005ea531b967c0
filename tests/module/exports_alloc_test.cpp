// The module under allocation failure: for n = 1, 2, ... the nth allocation of a call fails, until
// a call runs through without reaching its nth. Each call must succeed or throw std::bad_alloc,
// keep the graphics system it had when making a new one failed, and leave no block behind once the
// module is torn down. The module object and the entry points are linked into this process, so
// the block allocator sees every allocation.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "graphics/log_category.h"
#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/no_op_driver.h"
#include "interfaces/module_exports.h"
#include "module/graphics_module.h"
#include "module/module_instance.h"
#include "vekbase/block_stats.h"

namespace vek::gpu {
namespace {

using memory::FailNthAllocation;
using memory::GetBlockStats;

// Far beyond what any of these calls allocates; reaching it means the sweep never ends.
constexpr std::uint64_t kSweepLimit = 100'000;

struct Outcome {
  bool threw = false;
  // The armed failure was never reached: every allocation of the call has had its turn.
  bool exhausted = false;
};

// Runs `call` with its nth allocation failing. Anything thrown but std::bad_alloc leaves through
// here and fails the test.
template <class Call>
Outcome WithNthAllocationFailing(std::uint64_t n, Call call) {
  Outcome outcome;
  const std::uint64_t calls_before = GetBlockStats().total_calls;
  FailNthAllocation(n);
  try {
    call();
  } catch (const std::bad_alloc&) {
    outcome.threw = true;
  }
  const std::uint64_t calls = GetBlockStats().total_calls - calls_before;
  FailNthAllocation(0);
  outcome.exhausted = !outcome.threw && calls < n;
  return outcome;
}

// Calls `run(n)` for n = 1, 2, ... until it reports its call exhausted; `run` builds and tears down
// everything it uses, and the live blocks after it must be those before it.
template <class Run>
void Sweep(Run run) {
  run(kSweepLimit);  // once without failure, for what the process sets up only once
  for (std::uint64_t n = 1; n < kSweepLimit; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    const std::uint64_t live_before = GetBlockStats().live_blocks;
    const bool exhausted = run(n);
    EXPECT_EQ(GetBlockStats().live_blocks, live_before);
    if (exhausted || testing::Test::HasFailure()) return;
  }
  FAIL() << "the sweep did not end";
}

// Attaches `module` to `host` and detaches it again: the system it returns is marked stale.
GraphicsSystem* AttachThenDetach(GraphicsModule& module, hostsim::Host& host) {
  EXPECT_TRUE(module.Attach(host.factory()).has_value());
  module.Detach();
  return module.System();
}

TEST(ModuleAllocationFailure, QueryInterfaceMakingTheFirstSystem) {
  Sweep([](std::uint64_t n) {
    GraphicsModule module;
    IInterface* answer = nullptr;
    const Outcome outcome = WithNthAllocationFailing(
        n, [&] { answer = module.QueryInterface("vek::gpu::IGraphicsControl", 1); });
    if (outcome.threw) {
      EXPECT_EQ(module.System(), nullptr);
      EXPECT_EQ(answer, nullptr);
    } else {
      EXPECT_NE(module.System(), nullptr);
      EXPECT_EQ(answer, static_cast<IGraphicsControl*>(module.System()));
    }
    module.Teardown();
    return outcome.exhausted;
  });
}

TEST(ModuleAllocationFailure, QueryInterfaceReplacingAStaleSystem) {
  Sweep([](std::uint64_t n) {
    hostsim::Host host;
    GraphicsModule module;
    GraphicsSystem* const old_system = AttachThenDetach(module, host);

    const Outcome outcome =
        WithNthAllocationFailing(n, [&] { module.QueryInterface("vek::gpu::IGraphicsSystem", 1); });
    if (outcome.threw) {
      EXPECT_EQ(module.System(), old_system);
      EXPECT_TRUE(module.SystemStale());
    } else {
      EXPECT_NE(module.System(), old_system);
      EXPECT_FALSE(module.SystemStale());
    }
    module.Teardown();
    return outcome.exhausted;
  });
}

TEST(ModuleAllocationFailure, AttachKeepsTheOldSystemOrRegistersWhollyOrNotAtAll) {
  Sweep([](std::uint64_t n) {
    hostsim::Host host;
    GraphicsModule module;
    GraphicsSystem* const old_system = AttachThenDetach(module, host);

    Result<> attached;
    const Outcome outcome =
        WithNthAllocationFailing(n, [&] { attached = module.Attach(host.factory()); });
    if (outcome.threw) {
      // Either making the new system failed, and the old one is still there and still stale, or
      // a registration failed with the new system in place.
      EXPECT_EQ(module.System() == old_system, module.SystemStale());
      // The category is never left registered without the settings group: a host may simply
      // attach again.
      const bool group_registered = host.settings().IsRegistered(module.System()->GetSettings());
      EXPECT_EQ(host.logger().IsRegistered(kLogCategory), group_registered);
      if (!group_registered) {
        const Result<> again = module.Attach(host.factory());
        EXPECT_TRUE(again.has_value()) << again.error().message;
      }
    } else {
      EXPECT_TRUE(attached.has_value());
      EXPECT_NE(module.System(), old_system);
    }
    module.Detach();
    module.Teardown();
    return outcome.exhausted;
  });
}

// A Xenos driver whose presentation calls allocate nothing, so that its presentation thread never
// takes a failure armed for the call under test. Counts the live drivers and their shutdowns.
class QuietDriver final : public hostsim::NoOpDriver,
                          public IDriverPresentation,
                          public IXenosControl {
 public:
  struct Counts {
    std::atomic<int> live{0};
    std::atomic<int> shutdowns{0};
  };
  explicit QuietDriver(Counts& counts) : counts_(counts) { ++counts_.live; }
  ~QuietDriver() override { --counts_.live; }

  Result<> Shutdown() override {
    ++counts_.shutdowns;
    return {};
  }
  IXenosControl* GetXenosControl() override { return this; }

  void InitializeRingBuffer(std::uint32_t, std::uint32_t) override {}
  void EnableRingBufferRPtrWriteBack(std::uint32_t, std::uint32_t) override {}
  std::uint32_t ReadRegister(std::uint32_t) override { return 0; }
  void WriteRegister(std::uint32_t, std::uint32_t) override {}

 private:
  Counts& counts_;
};

TEST(ModuleAllocationFailure, StartKeepsWhatItTookForStopToRelease) {
  Sweep([](std::uint64_t n) {
    hostsim::Host host;
    QuietDriver::Counts counts;
    host.drivers().Add(DriverType::kGraphics, "quiet",
                       [&counts](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                         return std::make_unique<QuietDriver>(counts);
                       });
    GraphicsModule module;
    EXPECT_TRUE(module.Attach(host.factory()).has_value());
    EXPECT_TRUE(host.settings().Apply("gpu.driver=quiet").has_value());

    Result<> started;
    const Outcome outcome = WithNthAllocationFailing(n, [&] { started = module.Start(); });
    if (!outcome.threw) {
      EXPECT_TRUE(started.has_value()) << started.error().message;
      EXPECT_TRUE(module.System()->HasDriver());
    }
    // The graphics system never refers to a driver the module does not hold (a thread that could
    // not be made leaves both set), and no driver lives that the module does not hold.
    if (module.System()->HasDriver()) {
      EXPECT_NE(module.Driver(), nullptr);
    }
    EXPECT_EQ(counts.live, module.Driver() != nullptr ? 1 : 0);
    const bool held = module.Driver() != nullptr;

    module.Stop();
    EXPECT_EQ(module.Driver(), nullptr);
    EXPECT_FALSE(module.System()->HasDriver());
    EXPECT_EQ(counts.live, 0);
    EXPECT_EQ(counts.shutdowns, held ? 1 : 0);
    module.Detach();
    module.Teardown();
    return outcome.exhausted;
  });
}

// A driver that tells when the presentation thread first waits for a vblank: its scheduling
// request, made before that, is over then.
class WaitCountingDriver final : public hostsim::NoOpDriver, public IXenosControl {
 public:
  explicit WaitCountingDriver(std::atomic<int>& waits) : waits_(waits) {}
  IXenosControl* GetXenosControl() override { return this; }
  void InitializeRingBuffer(std::uint32_t, std::uint32_t) override {}
  void EnableRingBufferRPtrWriteBack(std::uint32_t, std::uint32_t) override {}
  std::uint32_t ReadRegister(std::uint32_t) override { return 0; }
  void WriteRegister(std::uint32_t, std::uint32_t) override {}
  VblankInfo WaitForVblank(std::uint32_t /*timeout_ms*/) override {
    waits_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  }

 private:
  std::atomic<int>& waits_;
};

// The presentation thread asks for its scheduling before its first wait, and the request
// allocates; an allocator that refuses every allocation meanwhile must cost the thread its
// request, not the process (an exception leaving the thread would end it).
TEST(ModuleAllocationFailure, PresentationThreadGoesOnWhenItsSchedulingRequestFindsNoMemory) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    hostsim::Host host;
    std::atomic<int> waits{0};
    host.drivers().Add(DriverType::kGraphics, "counting",
                       [&waits](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                         return std::make_unique<WaitCountingDriver>(waits);
                       });
    GraphicsModule module;
    ASSERT_TRUE(module.Attach(host.factory()).has_value());
    ASSERT_TRUE(host.settings().Apply("gpu.driver=counting").has_value());
    const Result<> started = module.Start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    // Only the presentation thread allocates until its first wait: each of its allocations fails.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waits.load() == 0 && std::chrono::steady_clock::now() < give_up) FailNthAllocation(1);
    FailNthAllocation(0);
    EXPECT_GT(waits.load(), 0) << "the presentation thread never reached its first wait";
    const int seen = waits.load();
    while (waits.load() < seen + 3 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(waits.load(), seen + 3) << "the thread stopped after its request";
    module.Stop();
    module.Detach();
    module.Teardown();
  }
}

TEST(ModuleAllocationFailure, TheEntryPointsThrowOnlyBadAllocAndLeakNothing) {
  Sweep([](std::uint64_t n) {
    GraphicsModule& module = detail::ModuleInstance();
    IInterface* answer = nullptr;
    const Outcome created = WithNthAllocationFailing(
        n, [&] { answer = VekCreateInterface("vek::gpu::IGraphicsSystem", 1); });
    EXPECT_EQ(answer != nullptr, !created.threw);
    EXPECT_EQ(module.System() != nullptr, !created.threw);

    const InterfaceDescriptor sentinel{"untouched", 9, 9};
    std::array<InterfaceDescriptor, 3> out{sentinel, sentinel, sentinel};
    std::uint32_t count = 0;
    const Outcome enumerated = WithNthAllocationFailing(
        n, [&] { count = VekEnumerateInterfaces(out.data(), out.size()); });
    if (enumerated.threw) {
      for (const InterfaceDescriptor& descriptor : out) EXPECT_EQ(descriptor.name, sentinel.name);
    } else {
      EXPECT_EQ(count, 3u);
      EXPECT_EQ(std::string_view(out[2].name), "vek::gpu::IGraphicsControl");
    }

    detail::TeardownModuleInstance();
    EXPECT_EQ(module.System(), nullptr);
    return created.exhausted && enumerated.exhausted;
  });
}

}  // namespace
}  // namespace vek::gpu
