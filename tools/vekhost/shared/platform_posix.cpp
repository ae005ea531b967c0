/*
 * Implements the platform calls with POSIX functions and Linux's /proc. A signal handler and
 * StopRequested share one atomic flag, which InstallStopSignals clears before it installs the
 * handler. CurrentThreadCpuClock runs on the thread to be measured, and ThreadCpuNs may then read
 * that clock from another. The file calls hand errno back as a value, taken straight after the
 * failing call.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "tools/vekhost/shared/platform.h"

namespace vek::vekhost::platform {
namespace {

// Set by the signal handler, read by the control thread's watch loop.
std::atomic<bool> g_stop_requested{false};
// The handler can interrupt a thread inside its own access to the flag; with a lock in the atomic,
// it could wait there forever.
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
  // This call returns its error number instead of setting errno, so the result itself is tested.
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
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int CreateNewFile(const std::filesystem::path& path, unsigned mode, int& error) {
  // O_EXCL with O_CREAT already refuses a link at the name; O_NOFOLLOW says so twice.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  error = fd == -1 ? errno : 0;
  return fd;
}

int OpenExistingForWriting(const std::filesystem::path& path, int& error) {
  int fd;
  // The handlers are installed without SA_RESTART, so a signal during a FIFO's wait for its reader
  // ends open with EINTR, and the wait starts again.
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  error = fd == -1 ? errno : 0;
  return fd;
}

int SetFilePermissions(int fd, unsigned mode) {
  // Unlike the mode given to open, fchmod's bits are not reduced by the umask.
  return fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no errno: reported as EIO, since trying again could loop forever.
    if (written == 0) return EIO;
    // A short write is continued: after 4 of 10 bytes, the next call gets the remaining 6.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int CloseFile(int fd) {
  // Linux releases the descriptor even when close fails (EINTR included): never retried.
  return close(fd) == 0 ? 0 : errno;
}

}  // namespace vek::vekhost::platform
