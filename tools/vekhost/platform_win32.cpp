// What the runner needs of Windows: console control events for the stop, the thread's CPU times,
// and the console for the status line.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "tools/vekhost/platform.h"

namespace vek::vekhost::platform {
namespace {

// Set by the console control handler, read by the control thread's watch loop.
std::atomic<bool> g_stop_requested{false};

// [a thread of the system's, one event at a time] Ctrl+C, Ctrl+Break or the console closing: the
// first asks for a clean stop; a second gets the system's default, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  return g_stop_requested.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void InstallStopSignals() {
  g_stop_requested.store(false);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool StopRequested() { return g_stop_requested.load(); }

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool IsTerminal(std::FILE* file) {
  HANDLE const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  // The status line is rewritten with escape sequences, which a console follows only in this mode;
  // a console without it gets plain lines.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string ExecutablePath(const char* argv0) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return argv0;
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).string();
    }
    path.resize(path.size() * 2);
  }
}

// A DLL goes where the executables go.
std::string_view ModuleFromRunnerFolder() { return "vekgpu.dll"; }

std::optional<ThreadCpuClock> CurrentThreadCpuClock() {
  // A handle of the thread's own, valid on other threads; it is kept for the rest of the process.
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                       THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return std::nullopt;
  }
  return ThreadCpuClock{reinterpret_cast<std::intptr_t>(thread)};
}

std::optional<std::int64_t> ThreadCpuNs(ThreadCpuClock clock) {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(reinterpret_cast<HANDLE>(clock.id), &creation, &exit, &kernel, &user)) {
    return std::nullopt;
  }
  // Both times count 100-nanosecond units.
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) * 100;
}

}  // namespace vek::vekhost::platform
