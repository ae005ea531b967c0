// Run by realtime_kit_test.sh as an unprivileged user, beside a system bus, polkit and RealtimeKit
// of the test's own: loads the built module, starts it with the simulated driver, and checks that
// its presentation thread's nice value was lowered by RealtimeKit and that the module said so.
//   realtime_kit_probe LIBRARY      exit 0: it was; 1: it was not, the reasons on stderr
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "graphics/thread_weight.h"
#include "host/driver.h"
#include "hostsim/host.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "interfaces/module.h"

// Blocks cross the module's boundary by design (see tests/module/library_test.cpp): AddressSanitizer
// would report each release on the other side as a mismatch.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace {

// The UI system the module shows each frame to from its presentation thread: which thread that is.
class ThreadRecordingUISystem final : public vek::hostsim::UISystem {
 public:
  vek::Result<> PrePresent(vek::IDriverPresentation& presentation) override {
    thread_.store(static_cast<std::int64_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    return UISystem::PrePresent(presentation);
  }
  std::int64_t Thread() const { return thread_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> thread_{0};
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "realtime_kit_probe: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vek;
  if (argc != 2) return Fail("usage: realtime_kit_probe LIBRARY");
  hostsim::Host host;
  host.logger().SetLevel("gpu", log::Level::kInfo);
  ThreadRecordingUISystem ui;
  host.factory().Add<ui::IUISystem>(ui);
  const auto drivers = hostsim::SimulatedDriverFactory::Register(host.drivers(), "null");
  Result<hostsim::LoadedModule> library = hostsim::ModuleLoader::Load(argv[1]);
  if (!library) return Fail("cannot load the module: " + library.error().message);
  IModule* const module = library->CreateInterfaceAs<IModule>();
  if (module == nullptr) return Fail("the module offers no IModule");
  if (!module->Attach(host.factory())) return Fail("attach failed");
  if (!host.settings().Apply("gpu.driver=null")) return Fail("the driver setting was refused");
  if (const Result<> started = module->Start(); !started) {
    return Fail("start failed: " + started.error().message);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ui.PrePresentCount() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::int64_t thread = ui.Thread();
  errno = 0;
  const int nice = thread != 0 ? getpriority(PRIO_PROCESS, static_cast<id_t>(thread)) : 0;
  module->Stop();
  module->Detach();

  const std::string expected = "presentation thread: nice " +
                               std::to_string(gpu::detail::kPresentationNice) + " (RealtimeKit)";
  std::string said;
  for (const hostsim::LogRecord& record : host.log_capture().Records()) {
    if (record.text.starts_with("presentation thread:")) said = record.text;
  }
  std::printf("uid %d, presentation thread %lld: nice %d; the module said \"%s\"\n",
              static_cast<int>(getuid()), static_cast<long long>(thread), nice, said.c_str());
  if (thread == 0) return Fail("the module presented no frame");
  if (nice != gpu::detail::kPresentationNice) return Fail("the nice value was not lowered");
  if (said != expected) return Fail("expected the module to say \"" + expected + "\"");
  return 0;
}
