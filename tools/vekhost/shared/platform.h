// What both tools share (tools/vekhost/shared/): the operating system (this file), the terminal
// (console.h), result files written whole (result_file.h), text made safe for a page or a terminal
// (text.h) and the runner's own error kinds (error_kinds.h); the console's log sink is hostsim's.
// It uses nothing else of vekhost.
//
// What the runner needs of the operating system, in one place: stop signals, the process id,
// whether the output is a terminal, the runner's own path, the CPU clock of another thread and
// the file calls that write its results.
// platform_posix.cpp serves Linux; a port adds its own file beside it and leaves the rest as is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// Result files, through descriptors of the C runtime. Each returns the errno value of a failure
// (0 for none, where it returns a number), as the C runtime names it on both systems.

// [any thread] Makes the file `path` and opens it for writing, only where nothing at all has that
// name: a file, a link (whether it names anything or not) or a FIFO there fails the call with
// EEXIST, and is neither opened nor followed. `mode`: the new file's permission bits, less the
// umask (POSIX; Windows makes an ordinary writable file). The descriptor, or -1 with `error` set.
int CreateNewFile(const std::filesystem::path& path, unsigned mode, int& error);
// [any thread] Opens the existing device or FIFO at `path` for writing, as it is: nothing is made,
// nothing truncated, and a link at `path` is not followed. -1 with `error` set; a FIFO's open
// waits for its reader.
int OpenExistingForWriting(const std::filesystem::path& path, int& error);
// [any thread] Gives the open file exactly the permission bits `mode` (POSIX; nothing on Windows).
int SetFilePermissions(int fd, unsigned mode);
// [any thread] Writes all of `text`, however many calls that takes.
int WriteAll(int fd, std::string_view text);
// [any thread] Closes the descriptor, whatever the result; the result is the close's own.
int CloseFile(int fd);

}  // namespace vek::vekhost::platform
