// The Windows side of the crash report: an unhandled exception filter, which finds the faulting
// instruction among the noted modules' images, writes one line to standard output and lets the
// system end the process with the exception's code.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/format.h"
#include "tools/vekcheck/crash_report.h"

namespace vek::vekcheck {
namespace {

std::atomic<DWORD> g_check_thread{0};  // the check thread's id, written once at install

bool IsFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
      return true;
    default:
      return false;
  }
}

// [the faulting thread] The process is ending: the line may allocate.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (!IsFault(record.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  const auto pc = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  std::string line = Format("{}exception 0x{:08X} at 0x{:x}", kCrashLine,
                            static_cast<unsigned>(record.ExceptionCode), pc);
  const detail::CodeRange* const range = detail::FindCodeRange(pc);
  const bool found = range != nullptr;
  if (found) {
    line += Format(": the module's code was running ({}+0x{:x})", range->name.data(),
                   pc - range->begin);
    // The access that faulted was the fetch of the instruction itself: nothing is mapped there.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        record.ExceptionInformation[1] == pc) {
      line += " after the module was unloaded";
    }
  }
  if (!found) line += ", outside the module's code";
  line += GetCurrentThreadId() == g_check_thread.load(std::memory_order_relaxed)
              ? ", on the check's thread\n"
              : ", on a thread other than the check's\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// A sanitizer has its own handlers of the faults, and reports them itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerReportsFaults = true;
#else
constexpr bool kSanitizerReportsFaults = false;
#endif

}  // namespace

void InstallCrashReport() {
  if (kSanitizerReportsFaults) return;
  g_check_thread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  SetUnhandledExceptionFilter(&OnUnhandled);
}

void NoteModuleCode(const void* inside, std::string_view path) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(inside), &module)) {
    return;
  }
  // The image's extent, from its own headers as the loader mapped them.
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  detail::KeepCodeRange(base, base + nt->OptionalHeader.SizeOfImage, path);
}

}  // namespace vek::vekcheck
