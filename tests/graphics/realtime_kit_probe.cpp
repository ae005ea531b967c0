// Run by realtime_kit_test.sh as an unprivileged user, beside a system bus, polkit and RealtimeKit
// of the test's own: loads the built module, starts it with the simulated driver, and checks what
// RealtimeKit gave its presentation thread and that the module said so. By default (real-time):
// SCHED_RR 1 with SCHED_RESET_ON_FORK, and the process's RLIMIT_RTTIME, soft and hard, at
// RTTIME_US, the service's RTTimeUSecMax. With VEKGPU_PRESENT_SCHEDULING=nice: nice -10, the
// fair class.
//   realtime_kit_probe LIBRARY realtime RTTIME_US | LIBRARY nice
//   exit 0: it was; 1: it was not, the reasons on stderr
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "graphics/paced_wait.h"
#include "graphics/sched_attr.h"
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
// Its scheduling is read there too, on the thread itself.
class ThreadRecordingUISystem final : public vek::hostsim::UISystem {
 public:
  vek::Result<> PrePresent(vek::IDriverPresentation& presentation) override {
    vek::gpu::detail::SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0u) == 0) {
      policy_.store(static_cast<int>(attr.sched_policy), std::memory_order_relaxed);
      priority_.store(attr.sched_priority, std::memory_order_relaxed);
      reset_on_fork_.store((attr.sched_flags & 1) != 0, std::memory_order_relaxed);
    }
    thread_.store(static_cast<std::int64_t>(syscall(SYS_gettid)), std::memory_order_release);
    return UISystem::PrePresent(presentation);
  }
  std::int64_t Thread() const { return thread_.load(std::memory_order_acquire); }
  int Policy() const { return policy_.load(std::memory_order_relaxed); }
  std::uint32_t Priority() const { return priority_.load(std::memory_order_relaxed); }
  bool ResetOnFork() const { return reset_on_fork_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> thread_{0};
  std::atomic<int> policy_{-1};
  std::atomic<std::uint32_t> priority_{0};
  std::atomic<bool> reset_on_fork_{false};
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "realtime_kit_probe: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vek;
  const bool realtime = argc == 4 && std::string(argv[2]) == "realtime";
  if (!realtime && !(argc == 3 && std::string(argv[2]) == "nice")) {
    return Fail("usage: realtime_kit_probe LIBRARY realtime RTTIME_US | LIBRARY nice");
  }
  // Before the module is loaded, as a host or a user sets it.
  setenv(gpu::detail::kScheduleVariable, argv[2], 1);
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

  rlimit rttime{};
  getrlimit(RLIMIT_RTTIME, &rttime);

  const std::string expected =
      realtime ? "presentation thread: real-time SCHED_RR " +
                     std::to_string(gpu::detail::kRealtimePriority) + " (RealtimeKit)"
               : "presentation thread: nice " + std::to_string(gpu::detail::kPresentationNice) +
                     " (RealtimeKit); real-time not asked for (VEKGPU_PRESENT_SCHEDULING=nice)";
  std::string said;
  for (const hostsim::LogRecord& record : host.log_capture().Records()) {
    if (record.text.starts_with("presentation thread:")) said = record.text;
  }
  std::printf(
      "uid %d, presentation thread %lld: policy %d priority %u reset-on-fork %d nice %d; "
      "RLIMIT_RTTIME %lld/%lld; the module said \"%s\"\n",
      static_cast<int>(getuid()), static_cast<long long>(thread), ui.Policy(), ui.Priority(),
      ui.ResetOnFork() ? 1 : 0, nice, static_cast<long long>(rttime.rlim_cur),
      static_cast<long long>(rttime.rlim_max), said.c_str());
  if (thread == 0) return Fail("the module presented no frame");
  if (said != expected) return Fail("expected the module to say \"" + expected + "\"");
  if (realtime) {
    const auto required = static_cast<rlim_t>(std::stoull(argv[3]));
    if (ui.Policy() != SCHED_RR || ui.Priority() != gpu::detail::kRealtimePriority) {
      return Fail("the thread is not SCHED_RR 1");
    }
    if (!ui.ResetOnFork()) return Fail("the thread has no SCHED_RESET_ON_FORK");
    if (rttime.rlim_cur != required || rttime.rlim_max != required) {
      return Fail("RLIMIT_RTTIME is not what RealtimeKit requires (" + std::string(argv[3]) + ")");
    }
  } else {
    if (ui.Policy() != SCHED_OTHER) return Fail("the thread is real-time");
    if (nice != gpu::detail::kPresentationNice) return Fail("the nice value was not lowered");
  }
  return 0;
}
