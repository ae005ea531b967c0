// The Windows side of child processes: CreateProcessW with one inherited pipe for both output
// streams, read by a thread of its own, and TerminateProcess at the time limit.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "host/format.h"
#include "tools/vekcheck/child_process.h"
#include "tools/vekcheck/runner.h"

namespace vek::vekcheck {
namespace {

// Converts in two calls: without a buffer the first returns the length in UTF-16 units, the second
// fills a string of that size. The explicit input length keeps a terminator out of the count.
// Empty text returns early because the API fails on a length of 0.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One argument quoted the way the C runtime splits a command line again.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are held back and counted, since their meaning depends on whether a quote
    // follows the run.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One pending backslash before a quote gives 1 * 2 + 1 = 3: a pair that reads as one
    // backslash, and one to escape the quote. Before other characters the run is written as it
    // stood.
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // A trailing run is doubled because the closing quote follows it; a single backslash there would
  // escape that quote and join the next argument to this one.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Exit codes of a process that the system ended for a fault.
const char* FaultName(DWORD code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC0000409:
      return "stack buffer overrun or fail-fast";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000094:
      return "integer division by zero";
    case 0x80000003:
      return "breakpoint";
    case 3:
      return "abort";
    default:
      return nullptr;
  }
}

}  // namespace

ChildOutcome RunChildProcess(const std::string& program, const std::vector<std::string>& args,
                             double timeout_s) {
  ChildOutcome outcome;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    outcome.output = Format("CreatePipe failed: error {}", GetLastError());
    return outcome;
  }
  // CreatePipe made both ends inheritable; the child is to get the write end alone.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = Quote(Wide(program));
  for (const std::string& arg : args) command += L" " + Quote(Wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // The first token of the command names the program, as no application name is passed.
  // CreateProcessW may write into the command buffer, hence data() of a mutable string. Handle
  // inheritance must be on for the child to receive the pipe.
  const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  if (!created) {
    outcome.output = Format("CreateProcess failed: error {}", GetLastError());
    CloseHandle(read_end);
    return outcome;
  }
  outcome.started = true;

  // The pipe is drained while the child runs, without blocking: a process the child leaves
  // behind may hold the pipe open after the child has ended.
  std::string output;
  const auto drain = [&output, read_end] {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
        return;
      }
      char buffer[4096];
      DWORD got = 0;
      // Asking for no more than the peek reported keeps ReadFile from waiting for further output.
      const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
      if (!ReadFile(read_end, buffer, want, &got, nullptr) || got == 0) return;
      output.append(buffer, got);
    }
  };
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_s * 1000.0);
  for (;;) {
    drain();
    // The 5 ms wait paces the loop: it ends as soon as the child does, and otherwise returns to
    // drain, so a child that fills the pipe is soon able to write again.
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      outcome.timed_out = true;
      TerminateProcess(process.hProcess, 1);
      // TerminateProcess only begins the ending; this wait sees it completed before the last
      // drain.
      WaitForSingleObject(process.hProcess, INFINITE);
      break;
    }
  }
  // Picks up what the child wrote between the loop's last drain and its end.
  drain();
  DWORD code = 0;
  // After a timeout the code would be the 1 given to TerminateProcess, not the child's own, so
  // exit_code stays unset.
  if (GetExitCodeProcess(process.hProcess, &code) && !outcome.timed_out) {
    outcome.exit_code = static_cast<int>(code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  outcome.output = std::move(output);
  return outcome;
}

std::string DescribeEnd(const ChildOutcome& outcome) {
  if (!outcome.started) return "could not be started";
  if (outcome.timed_out) return "timed out";
  if (outcome.exit_code) {
    // The code was stored as an int, so 0xC0000005 is held as -1073741819; the cast back to DWORD
    // lets it match the cases of FaultName.
    const DWORD code = static_cast<DWORD>(*outcome.exit_code);
    if (const char* fault = FaultName(code)) return Format("exit code 0x{:08X} ({})", code, fault);
    return Format("exit code {}", *outcome.exit_code);
  }
  return "ended in an unknown way";
}

std::optional<std::string> WhyNoWriteAccess(const std::filesystem::path& path) {
  // A folder's read-only attribute means nothing to the system; a file's keeps it unwritten.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Format("error {}", GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return std::string("the file is read-only");
  }
  return std::nullopt;
}

std::string SelfExecutable(const char* argv0) {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  // A path too long for the buffer is cut and its length returned as the buffer's size, so that
  // case falls back to argv0 as a failure does.
  if (length == 0 || length >= 32768) return argv0;
  const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace vek::vekcheck
