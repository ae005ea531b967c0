// The library test's platform side on POSIX: dlopen's RTLD_NOLOAD, popen and fork.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "library_test_platform.h"

namespace vek::library_test {

// RTLD_NOLOAD yields a handle only when the library is already loaded, so the probe never maps it.
// That handle counts as a reference, and dlclose must give it back or a later unload would leave
// the file mapped.
bool IsMapped(std::string_view path) {
  void* const handle = dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::string_view MissingFileReason() { return "No such file"; }

bool BuildHostToolsRun() { return true; }

std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    out.append(buffer.data(), n);
  }
  // pclose waits for the shell and returns its wait status, so a nonzero exit discards the output
  // already read.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

ChildOutcome RunInChild(void (*child)(int report_fd)) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  const pid_t pid = fork();
  if (pid == -1) return outcome;
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  // While the parent held this write end, read would never see end of file.
  close(fds[1]);
  std::array<char, 256> buffer;
  // Draining the pipe before waitpid keeps a child with many reports from blocking on a full pipe.
  for (ssize_t n; (n = read(fds[0], buffer.data(), buffer.size())) > 0;) {
    outcome.reports.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) {
    outcome.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return outcome;
}

}  // namespace vek::library_test
