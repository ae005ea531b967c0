// The guard of a real-time presentation thread, for real: in a child process under RealtimeKit's
// 200 ms RLIMIT_RTTIME, a driver whose Present spins for a second and a driver that never blocks
// with nothing to pace. Without the guard the kernel ends such a child (SIGXCPU, then SIGKILL).
#include "graphics/realtime_guard.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/paced_wait.h"
#include "graphics/sched_attr.h"
#include "graphics_test_support.h"
#include "hostsim/no_op_driver.h"
#endif

namespace vek::gpu::detail {
namespace {

#if defined(__linux__)
constexpr rlim_t kRtTimeUs = 200'000;

// A driver with a frame always ready and a vblank wait that returns at once; the first Present
// spins for `first_present_ns` without blocking.
class BusyDriver final : public hostsim::NoOpDriver, public IDriverPresentation {
 public:
  explicit BusyDriver(std::int64_t first_present_ns) : first_present_ns_(first_present_ns) {}
  bool HasFrame() override { return true; }
  Result<> Present() override {
    if (presents_.fetch_add(1) == 0) {
      const std::int64_t until = SteadyNow() + first_present_ns_;
      while (SteadyNow() < until) {
      }
    }
    return {};
  }
  std::size_t Presents() const { return presents_.load(); }

 private:
  const std::int64_t first_present_ns_;
  std::atomic<std::size_t> presents_{0};
};

struct GuardReport {
  bool ran = false;
  int policy_before = -1;  // as the thread started presenting
  int policy_after = -1;   // once the guard has acted (or the wait gave up)
  std::size_t presents_after = 0;  // presents after the demotion, up to 3
  std::int64_t detach_ms = -1;
  bool handler_installed = false;  // SIGXCPU's disposition is no longer the default
  char said[400] = {};             // the guard's line
};

GuardReport RunGuarded(std::int64_t first_present_ns) {
  GuardReport report;
  setenv(kScheduleVariable, "realtime", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vekgpu-test-bus", 1);
  const rlimit rttime{kRtTimeUs, kRtTimeUs};
  if (setrlimit(RLIMIT_RTTIME, &rttime) != 0) return report;
  testing::LogCapture log;
  BusyDriver driver(first_present_ns);
  GraphicsSystem system;
  GraphicsSettings& settings = system.GetSettings();
  // Nothing to pace and no frame limit: the loop itself never sleeps.
  if (!settings.frame_limit.Parse("0")) return report;
  settings.frame_limit.Commit();
  std::atomic<pid_t> tid{0};
  const auto policy_of = [](pid_t thread) {
    SchedAttr attr{};
    return syscall(SYS_sched_getattr, thread, &attr, sizeof attr, 0u) == 0
               ? static_cast<int>(attr.sched_policy)
               : -1;
  };
  // Read on the thread itself at its first present, before the guard can have acted.
  system.SetPresentHook([&](IDriverPresentation&) {
    if (tid.load() != 0) return;
    report.policy_before = policy_of(0);
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  });
  if (!system.AttachDriver(&driver)) return report;
  const std::int64_t give_up = SteadyNow() + 10'000'000'000;
  while (tid.load() == 0 && SteadyNow() < give_up) std::this_thread::yield();
  while (policy_of(tid.load()) != SCHED_OTHER && SteadyNow() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report.policy_after = policy_of(tid.load());
  // Presents go on (after the spinning one has ended).
  const std::size_t demoted_at = driver.Presents();
  while (driver.Presents() < demoted_at + 3 && SteadyNow() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report.presents_after = driver.Presents() - demoted_at;
  struct sigaction xcpu {};
  report.handler_installed = sigaction(SIGXCPU, nullptr, &xcpu) == 0 && xcpu.sa_handler != SIG_DFL;
  const std::int64_t detach_begin = SteadyNow();
  system.DetachDriver();
  report.detach_ms = (SteadyNow() - detach_begin) / 1'000'000;
  for (const hostsim::LogRecord& record : log.sink().Records()) {
    if (record.text.find("without blocking") != std::string::npos) {
      std::snprintf(report.said, sizeof report.said, "%s", record.text.c_str());
    }
  }
  report.ran = true;
  return report;
}

// Runs the case in a child; `status` is its wait status.
GuardReport InChild(std::int64_t first_present_ns, int& status) {
  GuardReport report;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return report;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const GuardReport seen = RunGuarded(first_present_ns);
    _exit(write(pipe_ends[1], &seen, sizeof seen) == sizeof seen ? 0 : 1);
  }
  close(pipe_ends[1]);
  if (child < 0 || read(pipe_ends[0], &report, sizeof report) != sizeof report) report = {};
  close(pipe_ends[0]);
  status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return report;
}

TEST(RealtimeGuardTest, ThreadThatStopsBlockingIsMovedToTheFairClassBeforeTheLimit) {
  const struct {
    const char* name;
    std::int64_t first_present_ns;
  } cases[] = {
      {"a Present that spins for a second", 1'000'000'000},
      {"a driver that never blocks, nothing paced", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const GuardReport report = InChild(c.first_present_ns, status);
    // The process lives: no SIGXCPU, no SIGKILL.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                                : "status " + std::to_string(status));
    ASSERT_TRUE(report.ran);
    if (report.policy_before != SCHED_RR) {
      GTEST_SKIP() << "no real-time policy here (no CAP_SYS_NICE, RLIMIT_RTPRIO below 2)";
    }
    EXPECT_EQ(report.policy_after, SCHED_OTHER);
    EXPECT_GT(report.presents_after, 1u) << "presents stopped after the demotion";
    EXPECT_FALSE(report.handler_installed);
    EXPECT_LT(report.detach_ms, 1000);
    EXPECT_TRUE(std::string(report.said).starts_with("presentation thread: ran "))
        << report.said;
    EXPECT_NE(std::string(report.said).find("moved from real-time to the fair class"),
              std::string::npos)
        << report.said;
  }
}
#endif

}  // namespace
}  // namespace vek::gpu::detail
