// The built libvekgpu.so, loaded the way a host loads it and driven through its entry points only:
// its export list, its build identity, the interface lookups, a whole run with the simulated
// driver, and the teardown that unload runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"
#include "library_test_platform.h"
#include "vekbase/block_stats.h"

// Blocks cross the module's boundary by design: the base library's driver list, made with the
// host's operator new, is released by the module's own, which hands it to the block allocator; both
// sides sit on the C heap. AddressSanitizer reports each such release as a mismatch of operator
// new and free, which here it is not.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace vek {
namespace {

using hostsim::LoadedModule;
using hostsim::ModuleLoader;
using library_test::BuildHostToolsRun;
using library_test::CommandOutput;
using library_test::IsMapped;

constexpr std::string_view kLibraryPath = VEKGPU_LIBRARY_PATH;
constexpr auto kWait = std::chrono::seconds(10);

LoadedModule LoadGraphicsModule() {
  Result<LoadedModule> loaded = ModuleLoader::Load(std::string(kLibraryPath));
  if (!loaded) ADD_FAILURE() << loaded.error().message;
  return loaded ? std::move(*loaded) : LoadedModule();
}

template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(GraphicsLibrary, ExportsTheEntryPointsAndTheSettingsClassOnly) {
  if (!BuildHostToolsRun()) GTEST_SKIP() << "module_export_table checks this on the build host";
  const std::optional<std::string> listing = CommandOutput(
      std::string(VEK_NM) + " -DC --defined-only '" + std::string(kLibraryPath) + "'");
  ASSERT_TRUE(listing.has_value());
  // "address type name": the name is the rest of the line, spaces and all.
  std::set<std::string> names;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type;
    std::getline(fields >> std::ws, name);
    if (!name.empty()) names.insert(name);
  }
  const std::set<std::string> expected = {
      "VekBuildIdentity",
      "VekCreateInterface",
      "VekEnumerateInterfaces",
      "vek::gpu::GraphicsSettings::GraphicsSettings()",
      "vek::gpu::GraphicsSettings::~GraphicsSettings()",
      "vtable for vek::gpu::GraphicsSettings",
      "typeinfo for vek::gpu::GraphicsSettings",
      "typeinfo name for vek::gpu::GraphicsSettings",
  };
  EXPECT_EQ(names, expected);

  // Nor does the module take the process's operator new or delete: its own serve it.
  const std::optional<std::string> imports = CommandOutput(
      std::string(VEK_NM) + " -DC --undefined-only '" + std::string(kLibraryPath) + "'");
  ASSERT_TRUE(imports.has_value());
  EXPECT_EQ(imports->find("operator new"), std::string::npos) << *imports;
  EXPECT_EQ(imports->find("operator delete"), std::string::npos) << *imports;
}

TEST(GraphicsLibrary, NamesItsBuildByVersionAndRevision) {
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  const std::string identity = module.BuildIdentity();
  const std::string version = VEKGPU_VERSION;
  std::smatch parts;
  ASSERT_TRUE(
      std::regex_match(identity, parts, std::regex(R"((\d+\.\d+\.\d+\.\d+)-dev\.g([0-9a-f]{7}))")))
      << identity;
  EXPECT_EQ(parts[1].str(), version);
  // The hash names a commit of the sources, unless they were not a checkout.
  const std::string hash = parts[2].str();
  if (hash != "0000000" && BuildHostToolsRun()) {
    EXPECT_TRUE(CommandOutput("git -C '" + std::string(VEK_SOURCE_DIR) + "' cat-file -e " + hash +
                              "^{commit}"))
        << hash;
  }
  // The same text at the same place on every call.
  EXPECT_EQ(module.BuildIdentity(), module.BuildIdentity());
}

TEST(GraphicsLibrary, CreateInterfaceMatchesNamesAndVersionsExactly) {
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  const struct {
    const char* name;
    std::uint32_t version;
    bool answered;
  } cases[] = {
      {nullptr, 2, false},
      {"vek::IModule", 2, true},
      {"vek::IModule", 1, false},
      {"vek::IModule", 3, false},
      {"vek::imodule", 2, false},
      {"vek::IModul", 2, false},
      {"vek::gpu::IGraphicsSystem", 1, true},
      {"vek::gpu::IGraphicsSystem", 2, false},
      {"vek::gpu::IGraphicsControl", 1, true},
      {"vek::gpu::IGraphicsControl", 0, false},
      {"VEK::GPU::IGRAPHICSCONTROL", 1, false},
      {"", 0, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << (row.name ? row.name : "(null)") << " " << row.version);
    EXPECT_EQ(module.CreateInterface(row.name, row.version) != nullptr, row.answered);
  }

  auto* const graphics_module = module.CreateInterfaceAs<IModule>();
  ASSERT_NE(graphics_module, nullptr);
  EXPECT_EQ(graphics_module->Name(), "vekgpu");
  EXPECT_EQ(module.CreateInterfaceAs<IModule>(), graphics_module);
  // Without a detach between, the same graphics system both times.
  auto* const system = module.CreateInterfaceAs<gpu::IGraphicsSystem>();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(module.CreateInterfaceAs<gpu::IGraphicsSystem>(), system);
  EXPECT_EQ(graphics_module->QueryInterface("vek::gpu::IGraphicsSystem", 1), system);
}

TEST(GraphicsLibrary, EnumerateInterfacesCopiesWhatFitsAndCountsAll) {
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  const InterfaceDescriptor sentinel{"untouched", 77, 77};
  const struct {
    std::string_view name;
    std::uint32_t version;
    std::uint32_t flags;
  } all[] = {
      {"vek::IModule", 2, 0},
      {"vek::gpu::IGraphicsSystem", 1, 0},
      {"vek::gpu::IGraphicsControl", 1, 1},
  };

  EXPECT_EQ(module.EnumerateInterfaces(nullptr, 0), 3u);
  EXPECT_EQ(module.EnumerateInterfaces(nullptr, 8), 3u);
  for (std::uint32_t capacity : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(capacity);
    std::array<InterfaceDescriptor, 6> out;
    out.fill(sentinel);
    EXPECT_EQ(module.EnumerateInterfaces(out.data(), capacity), 3u);
    for (std::uint32_t i = 0; i < out.size(); ++i) {
      if (i < capacity && i < 3) {
        EXPECT_EQ(std::string_view(out[i].name), all[i].name);
        EXPECT_EQ(out[i].version, all[i].version);
        EXPECT_EQ(out[i].flags, all[i].flags);
      } else {
        EXPECT_EQ(out[i].name, sentinel.name) << i;
      }
    }
  }
}

TEST(GraphicsLibrary, SeveralThreadsMayMakeTheFirstCallAtOnce) {
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::array<std::uint32_t, kThreads> counts{};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        counts[i] = module.EnumerateInterfaces(nullptr, 0);
      });
    }
  }
  for (std::uint32_t count : counts) EXPECT_EQ(count, 3u);
  // The teardown registered once runs at this unload.
  ASSERT_TRUE(module.Unload().has_value());
  EXPECT_FALSE(IsMapped(kLibraryPath));
}

// A host that runs a title with the simulated driver through the module's lifecycle.
TEST(GraphicsLibrary, RunsATitleWithTheSimulatedDriverFromAttachToUnload) {
  hostsim::Host host;
  const auto drivers = hostsim::SimulatedDriverFactory::Register(host.drivers(), "null");
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  IModule* const graphics = module.CreateInterfaceAs<IModule>();
  ASSERT_NE(graphics, nullptr);

  ASSERT_TRUE(graphics->Attach(host.factory()).has_value());
  ASSERT_TRUE(host.settings().Apply("gpu.driver=null").has_value());
  auto* const system = module.CreateInterfaceAs<gpu::IGraphicsSystem>();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->DriverName(), "null");

  const Result<> started = graphics->Start();
  ASSERT_TRUE(started.has_value()) << started.error().message;
  const std::shared_ptr<hostsim::SimulatedGpu> gpu = drivers->Latest();
  ASSERT_NE(gpu, nullptr);
  EXPECT_TRUE(gpu->Started());
  EXPECT_TRUE(system->HasDriver());
  ASSERT_TRUE(
      WaitFor([&] { return host.ui().PrePresentCount() >= 3 && gpu->PresentCount() >= 3; }));
  EXPECT_NE(host.ui().LastPresentation(), nullptr);
  EXPECT_GE(system->GetPresentStats().total_presents, 1u);

  graphics->Stop();
  EXPECT_FALSE(gpu->Started());
  EXPECT_FALSE(gpu->DriverAlive());
  EXPECT_FALSE(system->HasDriver());
  graphics->Detach();
  EXPECT_FALSE(host.settings().Render("gpu.driver").has_value());

  ASSERT_TRUE(module.Unload().has_value());
  EXPECT_FALSE(IsMapped(kLibraryPath));
}

// A message the module formats is its own allocation, made through its allocation forms: the base
// library's block allocator holds it while the host holds the error.
TEST(GraphicsLibrary, AStartErrorsMessageIsABlockOfTheBaseLibrary) {
  hostsim::Host host;
  LoadedModule module = LoadGraphicsModule();
  ASSERT_TRUE(module.IsLoaded());
  IModule* const graphics = module.CreateInterfaceAs<IModule>();
  ASSERT_NE(graphics, nullptr);
  ASSERT_TRUE(graphics->Attach(host.factory()).has_value());
  ASSERT_TRUE(host.settings().Apply("gpu.driver=none").has_value());

  const memory::BlockStats before = memory::GetBlockStats();
  const Result<> started = graphics->Start();
  const memory::BlockStats after = memory::GetBlockStats();
  ASSERT_FALSE(started.has_value());
  const std::string& message = started.error().message;
  EXPECT_EQ(message,
            "gpu.driver 'none' selects no graphics driver, and the app needs the xenos family");
  // The one block left live is the message's (beyond the short-string buffer, with its NUL).
  EXPECT_EQ(after.live_blocks, before.live_blocks + 1);
  EXPECT_GE(after.live_bytes - before.live_bytes, message.size() + 1);
  graphics->Detach();
}

// The presentation calls of a simulated driver, counted while in flight; its destruction is
// reported through a pipe, with how many calls were in flight then.
class WatchedDriver final : public hostsim::SimulatedDriver {
 public:
  WatchedDriver(std::shared_ptr<hostsim::SimulatedGpu> gpu, int report_fd)
      : SimulatedDriver(std::move(gpu)), report_fd_(report_fd) {}
  ~WatchedDriver() override {
    const char report[] = {'D', static_cast<char>('0' + in_flight_.load())};
    (void)!write(report_fd_, report, sizeof report);
  }
  VblankInfo WaitForVblank(std::uint32_t timeout) override {
    const InFlight guard(in_flight_);
    return SimulatedDriver::WaitForVblank(timeout);
  }
  bool HasFrame() override {
    const InFlight guard(in_flight_);
    return SimulatedDriver::HasFrame();
  }
  Result<> Present() override {
    const InFlight guard(in_flight_);
    return SimulatedDriver::Present();
  }

 private:
  struct InFlight {
    explicit InFlight(std::atomic<int>& count) : count_(count) { ++count_; }
    ~InFlight() { --count_; }
    std::atomic<int>& count_;
  };
  const int report_fd_;
  std::atomic<int> in_flight_{0};
};

// The child's side of the unload test: every step it passes is one letter in the pipe.
[[noreturn]] void RunStartedModuleThenUnload(int report_fd) {
  const auto report = [report_fd](char letter) { (void)!write(report_fd, &letter, 1); };
  const auto fail = [report_fd](std::string_view why) {
    const std::string text = "!" + std::string(why);
    (void)!write(report_fd, text.data(), text.size());
    _exit(1);
  };
  hostsim::Host host;
  auto gpu = std::make_shared<hostsim::SimulatedGpu>(hostsim::SimulatedDriverConfig{});
  host.drivers().Add(DriverType::kGraphics, "null",
                     [gpu, report_fd](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                       return std::make_unique<WatchedDriver>(gpu, report_fd);
                     });
  const std::uint64_t live_before = memory::GetBlockStats().live_blocks;
  Result<LoadedModule> module = ModuleLoader::Load(std::string(kLibraryPath));
  if (!module) fail(module.error().message);
  IModule* const graphics = module->CreateInterfaceAs<IModule>();
  if (graphics == nullptr) fail("no module interface");
  if (!graphics->Attach(host.factory())) fail("attach");
  if (!host.settings().Apply("gpu.driver=null")) fail("gpu.driver=null");
  if (!graphics->Start()) fail("start");
  report('S');
  if (!WaitFor([&] { return host.ui().PrePresentCount() >= 2; })) fail("no presents");
  report('P');
  // The host forgets Stop and Detach: unload must stop the presentation thread before the driver
  // goes.
  if (!module->Unload()) fail("unload");
  report('U');
  // Destroyed by the teardown, without a Shutdown; and the library really left the process.
  if (gpu->DriverAlive()) fail("driver alive");
  if (gpu->CountCalls(hostsim::SimulatedCall::kShutdown) != 0) fail("driver shut down");
  if (IsMapped(kLibraryPath)) fail("still mapped");
  // Nothing the module made stays live: on Windows the presentation thread is ended where it
  // parks, and what it was started with must not be left behind on the heap.
  if (const std::uint64_t live = memory::GetBlockStats().live_blocks; live != live_before) {
    fail(std::to_string(live - live_before) + " blocks live after unload");
  }
  report('G');
  _exit(0);
}

TEST(GraphicsLibrary, UnloadTearsDownAStartedModule) {
  const library_test::ChildOutcome child = library_test::RunInChild(&RunStartedModuleThenUnload);
  const std::string& reports = child.reports;
  EXPECT_TRUE(child.exited_cleanly) << reports;
  // Started and presenting; the driver destroyed inside Unload, with no presentation call in
  // flight; then the library gone.
  EXPECT_EQ(reports, "SPD0UG");
}

}  // namespace
}  // namespace vek
