// The runner's test on POSIX systems: fork and execv, SIGTERM, waitpid (and SIGKILL for a run
// that hangs).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "vekhost_test_platform.h"

namespace vek::vekhost_test {

Process Start(const std::vector<std::string>& argv, const std::filesystem::path& out,
              const std::filesystem::path& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // execv takes pointers to mutable chars, so the child points into its own copies, which must
    // stay unchanged until the call.
    std::vector<std::string> copies = argv;
    std::vector<char*> raw;
    for (std::string& a : copies) {
      raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only if execv failed; _exit skips the exit handlers and stdio buffers inherited from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  return Process{pid};
}

bool CanAskToStop() { return true; }

std::vector<std::string> StopRequests() { return {"SIGINT", "SIGTERM"}; }

void AskToStop(Process process, const std::string& request) {
  kill(static_cast<pid_t>(process.id), request == "SIGINT" ? SIGINT : SIGTERM);
}

int Wait(Process process) {
  const pid_t pid = static_cast<pid_t>(process.id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLongestRunSeconds);
  int status = 0;
  // WNOHANG gives 0 while the child still runs; the call that sees its end also reaps it, so a
  // process can be waited for once.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait is short and leaves no zombie.
      waitpid(pid, &status, 0);
      std::cerr << "the run did not end within " << kLongestRunSeconds << " s: killed\n";
      return kExitHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ThisProcessId() { return static_cast<int>(getpid()); }

}  // namespace vek::vekhost_test
