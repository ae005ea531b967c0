// What the runner needs of the operating system, in one place: stop signals, the process id,
// whether the output is a terminal, the runner's own path and the CPU clock of another thread.
// platform_posix.cpp serves Linux; a port adds its own file beside it and leaves the rest as is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vek::vekhost::platform {

// [control thread, first thing in main] From now on the first SIGINT or SIGTERM (Ctrl+C, or a
// console close) only asks for a clean stop; a second one, should that stop hang, ends the
// process. Clears an earlier request.
void InstallStopSignals();
// [any thread, lock-free] Whether a stop was asked for since InstallStopSignals.
bool StopRequested();

int ProcessId();
bool IsTerminal(std::FILE* file);
// The path of the running executable; `argv0` when the system cannot tell.
std::string ExecutablePath(const char* argv0);
// Where the build puts the module, from the runner's folder.
std::string_view ModuleFromRunnerFolder();

// The CPU clock of one thread, which other threads may read while that thread runs.
struct ThreadCpuClock {
  std::intptr_t id = 0;  // the system's clock id or handle
};
// [any thread] The calling thread's clock, or nullopt when the system offers none.
std::optional<ThreadCpuClock> CurrentThreadCpuClock();
// [any thread; the clock's thread still running] CPU time that thread has used, in nanoseconds.
std::optional<std::int64_t> ThreadCpuNs(ThreadCpuClock clock);

}  // namespace vek::vekhost::platform
