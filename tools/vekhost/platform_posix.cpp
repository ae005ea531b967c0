/*
 * Answers the runner's questions to the system with POSIX calls and Linux's /proc. One atomic flag
 * joins the signal handler to the control thread: installing the handlers clears it, a signal sets
 * it, and polling reads it. For CPU time, a thread first takes its own clock id, through which
 * another thread then reads its usage.
 */
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "tools/vekhost/platform.h"

namespace vek::vekhost::platform {
namespace {

// Set by the signal handler, read by the control thread's watch loop.
std::atomic<bool> g_stop_requested{false};
// A signal handler may touch an atomic safely only when it is lock-free, so other platforms fail
// to build.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { g_stop_requested.store(true); }

}  // namespace

void InstallStopSignals() {
  g_stop_requested.store(false);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;  // the second signal takes the default action
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop_requested.load(); }

int ProcessId() { return static_cast<int>(getpid()); }

bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) == 1; }

std::string ExecutablePath(const char* argv0) {
  std::error_code failed;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  return failed ? std::string(argv0) : path;
}

std::string_view ModuleFromRunnerFolder() { return "../lib/libvekgpu.so"; }

std::optional<ThreadCpuClock> CurrentThreadCpuClock() {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
    return std::nullopt;
  }
  return ThreadCpuClock{static_cast<std::intptr_t>(clock)};
}

std::optional<std::int64_t> ThreadCpuNs(ThreadCpuClock clock) {
  timespec ts{};
  if (clock_gettime(static_cast<clockid_t>(clock.id), &ts) != 0) {
    return std::nullopt;
  }
  // Widened before multiplying: 2 s and 5 ns give 2'000'000'005.
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vek::vekhost::platform
