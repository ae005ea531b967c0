// The Windows side of the host state: the floating-point control words by their instructions,
// the working directory and the locale; CPU time from GetProcessTimes, memory from
// K32GetProcessMemoryInfo. Windows has no real-time policy of the kind checked here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <psapi.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "host/format.h"
#include "tools/vekcheck/host_state.h"

namespace vek::vekcheck {

HostState CaptureHostState() {
  HostState state;
  unsigned mxcsr = 0;
  unsigned short x87 = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(x87));
  // Its low six bits are the exception flags, which any arithmetic may raise: not state.
  state.items.emplace_back("the calling thread's MXCSR", Format("0x{:04X}", mxcsr & ~0x3Fu));
  state.items.emplace_back("the calling thread's x87 control word", Format("0x{:04X}", x87));
  std::error_code failed;
  state.items.emplace_back("the working directory",
                           std::filesystem::current_path(failed).string());
  const char* const locale = std::setlocale(LC_ALL, nullptr);
  state.items.emplace_back("the locale", locale != nullptr ? locale : "?");
  return state;
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  const auto seconds = [](const FILETIME& t) {
    return ((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

ProcessMemory CurrentProcessMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters)) {
    return {};
  }
  return {counters.PrivateUsage, counters.WorkingSetSize};
}

std::vector<std::string> RealTimeThreads() { return {}; }

std::optional<std::string> GiveUpRealTime() { return std::nullopt; }

}  // namespace vek::vekcheck
