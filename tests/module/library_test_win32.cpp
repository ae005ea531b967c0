// The library test's platform side on Windows: GetModuleHandleW, and a child process that is this
// test executable again, told by an environment variable which file takes its reports.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library_test_platform.h"

namespace vek::library_test {
namespace {

// Set in the child's environment: the file its reports go to.
constexpr const wchar_t* kReportFileVariable = L"VEK_LIBRARY_TEST_REPORTS";

// GetModuleFileNameW returns the buffer's size when the path is cut off, so only a smaller length
// means it fitted. A path of 300 characters fills the first 260, the buffer doubles to 520, and
// the second call returns 300, to which the string is trimmed.
std::wstring ThisExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool IsMapped(std::string_view path) {
  std::error_code error;
  // GetModuleHandleW wants backslashes in a path, hence make_preferred. It takes no reference on
  // the module, so there is nothing to release.
  const std::filesystem::path file = std::filesystem::absolute(path, error).make_preferred();
  return GetModuleHandleW(file.c_str()) != nullptr;
}

// ERROR_MOD_NOT_FOUND, which the loader's message carries beside the system's text.
std::string_view MissingFileReason() { return "(error 126)"; }

bool BuildHostToolsRun() { return false; }

std::optional<std::string> CommandOutput(const std::string& /*command*/) { return std::nullopt; }

ChildOutcome RunInChild(void (*child)(int report_fd)) {
  wchar_t file[MAX_PATH];
  // The length is 0 when the variable is unset, which marks the parent. In the child it is set,
  // and this branch never returns to the test body.
  const DWORD length = GetEnvironmentVariableW(kReportFileVariable, file, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const int fd = _wopen(file, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Exit code 2 reaches the parent as an outcome that did not exit cleanly.
    if (fd == -1) _exit(2);
    child(fd);
    _exit(0);
  }

  ChildOutcome outcome;
  const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path reports =
      std::filesystem::temp_directory_path() /
      ("vek_library_test_" + std::to_string(GetCurrentProcessId()) + ".txt");
  // A file left by an earlier process with the same id would otherwise be read as this child's
  // reports if the child ended before opening its own.
  std::filesystem::remove(reports);
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // The quotes keep an executable path with spaces in one argument. CreateProcessW may write into
  // its command line, so it gets the data of a mutable string.
  std::wstring command =
      L"\"" + ThisExecutable() + L"\" " + std::filesystem::path(filter).wstring();

  // The child inherits the variable; its own test output goes nowhere.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE const nowhere =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nowhere;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  // The child copies the environment when it is created, so the variable is needed only around
  // CreateProcessW. Left set, it would send the next RunInChild of this process down the child's
  // branch.
  SetEnvironmentVariableW(kReportFileVariable, reports.c_str());
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(kReportFileVariable, nullptr);
  CloseHandle(nowhere);
  if (!started) return outcome;
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starting from 1 makes an exit code that cannot be read count as a failure.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  outcome.exited_cleanly = code == 0;
  std::ifstream in(reports, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  outcome.reports = text.str();
  // The stream must be closed first, since Windows does not remove a file that is still open this
  // way.
  in.close();
  std::filesystem::remove(reports);
  return outcome;
}

}  // namespace vek::library_test
