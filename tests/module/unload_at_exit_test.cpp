// The built module's teardown when the process ends with the module still loaded and started: the
// host neither stops nor unloads it. The teardown still runs, at exit, and destroys the driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "interfaces/module.h"
#include "library_test_platform.h"

// Blocks cross the module's boundary by design (see library_test.cpp).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace vek {
namespace {

// A simulated driver that reports its destruction with a 'D'.
class ReportingDriver final : public hostsim::SimulatedDriver {
 public:
  ReportingDriver(std::shared_ptr<hostsim::SimulatedGpu> gpu, int report_fd)
      : SimulatedDriver(std::move(gpu)), report_fd_(report_fd) {}
  ~ReportingDriver() override { (void)!write(report_fd_, "D", 1); }

 private:
  const int report_fd_;
};

// The child: starts the module on the driver, reports 'P' once frames are presented, and ends the
// process with the module running. Anything else reports '!' and the reason.
[[noreturn]] void StartThenExit(int report_fd) {
  const auto fail = [report_fd](std::string_view why) {
    const std::string text = "!" + std::string(why);
    (void)!write(report_fd, text.data(), static_cast<unsigned>(text.size()));
    _exit(1);
  };
  // Never destroyed: the process ends while the module still holds the host's services.
  auto* const host = new hostsim::Host();
  auto gpu = std::make_shared<hostsim::SimulatedGpu>(hostsim::SimulatedDriverConfig{});
  host->drivers().Add(DriverType::kGraphics, "null",
                      [gpu, report_fd](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                        return std::make_unique<ReportingDriver>(gpu, report_fd);
                      });
  Result<hostsim::LoadedModule> module = hostsim::ModuleLoader::Load(VEKGPU_LIBRARY_PATH);
  if (!module) fail(module.error().message);
  IModule* const graphics = module->CreateInterfaceAs<IModule>();
  if (graphics == nullptr) fail("no module interface");
  if (!graphics->Attach(host->factory())) fail("attach");
  if (!host->settings().Apply("gpu.driver=null")) fail("gpu.driver=null");
  if (!graphics->Start()) fail("start");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gpu->PresentCount() < 2) {
    if (std::chrono::steady_clock::now() > give_up) fail("no presents");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)!write(report_fd, "P", 1);
  std::exit(0);  // destroys no local: the module stays loaded
}

TEST(GraphicsLibraryAtExit, TeardownDestroysTheDriverOfAModuleStillRunning) {
  const library_test::ChildOutcome child = library_test::RunInChild(&StartThenExit);
  EXPECT_TRUE(child.exited_cleanly) << child.reports;
  EXPECT_EQ(child.reports, "PD");
}

}  // namespace
}  // namespace vek
