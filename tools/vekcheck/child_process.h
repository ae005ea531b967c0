// Running a program as a child process with a time limit, its standard output and error captured
// together. The platform's side lives in child_process_posix.cpp (fork and exec) and
// child_process_win32.cpp (CreateProcess).
//
// Threads: called by the main thread, one child at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek::vekcheck {

struct ChildOutcome {
  bool started = false;          // false: the program could not be run (see output)
  bool timed_out = false;        // killed at the time limit
  std::optional<int> exit_code;  // when it exited
  std::optional<int> signal;     // when a signal ended it (POSIX)
  std::string output;            // standard output and error, interleaved as written
};

// [main thread; blocks until the child ends or `timeout_s` has passed, then kills it]
ChildOutcome RunChildProcess(const std::string& program, const std::vector<std::string>& args,
                             double timeout_s);

// "exit code 3", "signal 11 (SIGSEGV)", "exit code 0xC0000005 (access violation)"...
std::string DescribeEnd(const ChildOutcome& outcome);

// This program's own path, for running it again.
std::string SelfExecutable(const char* argv0);

}  // namespace vek::vekcheck
