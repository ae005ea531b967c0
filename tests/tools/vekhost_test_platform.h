// The platform's side of the runner's test: starting the runner as a process of its own with its
// output in files, asking it to stop, and waiting for its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vek::vekhost_test {

// A started process: the system's process id, or a handle to it.
struct Process {
  std::intptr_t id = -1;
};

// Starts `argv` (the program's path first) with its standard output and error written to the two
// files; a process that cannot start ends with exit code 127.
Process Start(const std::vector<std::string>& argv, const std::filesystem::path& out,
              const std::filesystem::path& err);
// Whether AskToStop can reach a process: not on Windows without a console (as under Wine in a
// test run), where no Ctrl+Break can be delivered.
bool CanAskToStop();
// The ways a user asks a run to stop: "SIGINT" and "SIGTERM", or "Ctrl+Break" on Windows (a
// process group of its own ignores Ctrl+C there).
std::vector<std::string> StopRequests();
// Sends one of StopRequests() to the process.
void AskToStop(Process process, const std::string& request);
// A run that has not ended this long after Wait began is taken to hang: every run of these tests
// takes seconds, and one that hangs must fail its case rather than outlive it.
inline constexpr int kLongestRunSeconds = 45;
// What Wait returns for a run it ended because it hung.
inline constexpr int kExitHung = 124;
// Waits for the end: the exit code, or 128 plus the signal that ended the process; or, past
// kLongestRunSeconds, ends the process, says so on stderr and returns kExitHung.
int Wait(Process process);
// This process's id, which keeps apart the files of runs from several build folders at once.
int ThisProcessId();

}  // namespace vek::vekhost_test
