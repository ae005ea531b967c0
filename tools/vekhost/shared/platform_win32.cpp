// What the runner needs of Windows: console control events for the stop, the thread's CPU times,
// and the console for the status line.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "tools/vekhost/shared/platform.h"

namespace vek::vekhost::platform {
namespace {

// Set by the console control handler, read by the control thread's watch loop.
std::atomic<bool> g_stop_requested{false};

// [a thread of the system's, one event at a time] Ctrl+C, Ctrl+Break or the console closing: the
// first asks for a clean stop; a second gets the system's default, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  return g_stop_requested.exchange(true) ? FALSE : TRUE;
}

// The C runtime's errno for what a file call of the system says failed.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// A descriptor of the C runtime for a handle the system opened; -1 with `error` set.
int DescriptorOf(HANDLE handle, int& error) {
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    error = errno != 0 ? errno : EMFILE;
    CloseHandle(handle);
    return -1;
  }
  error = 0;
  return fd;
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

int CreateNewFile(const std::filesystem::path& path, unsigned /*mode*/, int& error) {
  // CREATE_NEW fails where any entry has the name; with FILE_FLAG_OPEN_REPARSE_POINT a link there
  // is the entry itself, never the file it names.
  return DescriptorOf(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                      error);
}

int OpenExistingForWriting(const std::filesystem::path& path, int& error) {
  return DescriptorOf(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                      error);
}

int SetFilePermissions(int /*fd*/, unsigned /*mode*/) { return 0; }

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), INT_MAX / 2));
    const int written = _write(fd, text.data(), chunk);
    if (written < 0) return errno != 0 ? errno : EIO;
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int CloseFile(int fd) { return _close(fd) == 0 ? 0 : errno; }

}  // namespace vek::vekhost::platform
