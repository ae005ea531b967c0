// The runner's test on Windows: CreateProcessW with its output in inherited file handles, and a
// Ctrl+Break to the process group it heads.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <iostream>

#include "vekhost_test_platform.h"

namespace vek::vekhost_test {
namespace {

// One argument quoted the way the C runtime splits a command line again: backslashes count only
// before a quote, where each is doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE InheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process Start(const std::vector<std::string>& argv, const std::filesystem::path& out,
              const std::filesystem::path& err) {
  std::wstring command;
  for (const std::string& argument : argv) {
    if (!command.empty()) command.push_back(L' ');
    command += Quoted(std::filesystem::path(argument).wstring());
  }
  HANDLE const out_file = InheritableFile(out);
  HANDLE const err_file = InheritableFile(err);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION process{};
  // Its own process group, so that a Ctrl+Break reaches it alone.
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                     nullptr, nullptr, &startup, &process);
  CloseHandle(out_file);
  CloseHandle(err_file);
  if (!started) return Process{};
  CloseHandle(process.hThread);
  return Process{reinterpret_cast<std::intptr_t>(process.hProcess)};
}

bool CanAskToStop() {
  DWORD attached = 0;
  return GetConsoleProcessList(&attached, 1) > 0;
}

std::vector<std::string> StopRequests() { return {"Ctrl+Break"}; }

void AskToStop(Process process, const std::string& /*request*/) {
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(reinterpret_cast<HANDLE>(process.id)));
}

int Wait(Process process) {
  if (process.id == -1) return 127;
  HANDLE const handle = reinterpret_cast<HANDLE>(process.id);
  if (WaitForSingleObject(handle, kLongestRunSeconds * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(handle, kExitHung);
    WaitForSingleObject(handle, 5000);
    CloseHandle(handle);
    std::cerr << "the run did not end within " << kLongestRunSeconds << " s: ended\n";
    return kExitHung;
  }
  DWORD code = 127;
  GetExitCodeProcess(handle, &code);
  CloseHandle(handle);
  return static_cast<int>(code);
}

int ThisProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace vek::vekhost_test
