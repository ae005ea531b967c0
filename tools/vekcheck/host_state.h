// What the host process, and the thread that calls into a module, have set up that a module must
// leave as it found it, and what the process spends: its CPU time, its memory, the scheduling of
// its threads. The platform's side lives in host_state_posix.cpp and host_state_win32.cpp.
//
// The host state is a list of named items, each as text: the calling thread's floating-point
// control words (MXCSR, the x87 control word) and signal mask; the process's signal dispositions,
// file mode mask, working directory, locale and resource limits. Windows has the floating-point
// words, the working directory and the locale of these.
//
// Threads: any thread; the per-thread items are those of the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vek::vekcheck {

struct HostState {
  std::vector<std::pair<std::string, std::string>> items;  // (what, its value), in a fixed order
};

// [any thread] The state now, seen from the calling thread.
HostState CaptureHostState();
// [any thread] One line for each item that differs: "the calling thread's MXCSR, 0x1F80 before
// and 0x9FC0 (flush-to-zero, denormals-are-zero) after".
std::vector<std::string> HostStateChanges(const HostState& before, const HostState& after);

// [any thread] The CPU time of the whole process so far, user and system, in seconds.
double ProcessCpuSeconds();

struct ProcessMemory {
  std::uint64_t mapped = 0;    // address space in use (Windows: committed private bytes)
  std::uint64_t resident = 0;  // in memory (Windows: the working set)
};
// [any thread] The process's memory now; zeros when the system does not say.
ProcessMemory CurrentProcessMemory();

// [any thread] The threads of this process that run under a real-time scheduling policy, each as
// "thread 1234 (name): SCHED_FIFO priority 5"; nothing where the system has no such policies.
std::vector<std::string> RealTimeThreads();

// [any thread] Takes away what lets this process give a thread a real-time policy of its own
// accord: no real-time priority in its limits (soft and hard), no capability to change
// scheduling, and no system bus to ask for one (the bus address is pointed nowhere). An error
// text when that cannot be done; nothing where the system has no such policies.
std::optional<std::string> GiveUpRealTime();

}  // namespace vek::vekcheck
