// The POSIX side of child processes: fork, exec, one pipe for both output streams, poll with a
// deadline, SIGKILL at the time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "host/format.h"
#include "tools/vekcheck/child_process.h"
#include "tools/vekcheck/runner.h"

namespace vek::vekcheck {

// Runs a program under a deadline and turns its end into text. The parent collects both output
// streams through one pipe until end of file or the deadline, then reaps the child, so a child
// that closes its streams early is still held to the same limit. Failures of pipe or fork return
// with started false and the reason in the output, and DescribeEnd tests the outcome's fields in
// order of precedence. The remaining helpers answer questions about file access and this program's
// own path.
ChildOutcome RunChildProcess(const std::string& program, const std::vector<std::string>& args,
                             double timeout_s) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    outcome.output = Format("pipe: {}", strerror(errno));
    return outcome;
  }
  std::vector<char*> argv;
  // The pointers borrow from program and args, and execv needs the null entry at the end.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    outcome.output = Format("fork: {}", strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    // The child: both streams into the pipe, then this program again.
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(program.c_str(), argv.data());
    const std::string failed = Format("exec {}: {}\n", program, strerror(errno));
    (void)!write(STDERR_FILENO, failed.data(), failed.size());
    // A failed exec therefore shows as exit code 127 with started true. _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file.
  close(fds[1]);
  outcome.started = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd watch{fds[0], POLLIN, 0};
    // Each wait is at most a second: with 2500 ms left it polls for 1000, then works out the rest
    // anew.
    const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      open = false;  // every writer has closed: the child has ended (or closed its streams)
    }
  }
  // Whatever is still buffered after a kill.
  if (outcome.timed_out) {
    // A descendant of the killed child may still hold the write end, and a blocking read would
    // then hang.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
      outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fds[0]);

  int status = 0;
  // The streams may close before the process ends; wait for it up to the deadline, then kill.
  for (;;) {
    // Blocks only once SIGKILL has been sent; before that it polls, so the deadline below still
    // counts.
    const pid_t done = waitpid(pid, &status, outcome.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return outcome;
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  // After a timeout the signal is our own SIGKILL, so it is not reported as the child's.
  if (WIFSIGNALED(status) && !outcome.timed_out) outcome.signal = WTERMSIG(status);
  return outcome;
}

std::string DescribeEnd(const ChildOutcome& outcome) {
  if (!outcome.started) return "could not be started";
  if (outcome.timed_out) return "timed out";
  if (outcome.signal) {
    const char* name = sigabbrev_np(*outcome.signal);
    return Format("killed by signal {} (SIG{})", *outcome.signal, name != nullptr ? name : "?");
  }
  if (outcome.exit_code) return Format("exit code {}", *outcome.exit_code);
  return "ended in an unknown way";
}

// An empty result means the path is writable; otherwise it holds the system's error text.
std::optional<std::string> WhyNoWriteAccess(const std::filesystem::path& path) {
  if (access(path.c_str(), W_OK) == 0) return std::nullopt;
  return std::string(strerror(errno));
}

std::string SelfExecutable(const char* argv0) {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  // Without a readable /proc link, argv0 is returned as given, possibly a relative path.
  return failed ? std::string(argv0) : self.string();
}

}  // namespace vek::vekcheck
