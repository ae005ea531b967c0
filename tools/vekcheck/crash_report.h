// A child's last word when a fault ends it: whether the code of a module it loaded was running
// (and whether that module had been unloaded by then), and whether the faulting thread was the
// check's own. The report is one line, kCrashLine first, on standard output; the process then
// ends by the same fault as it would have without it. The platform's side lives in
// crash_report_posix.cpp (a handler of the fault signals) and crash_report_win32.cpp (the
// unhandled exception filter); the noted code ranges, which both read, in crash_report.cpp. Under a
// sanitizer, which reports faults itself, nothing is installed.
//
// Threads: the check's thread installs and notes; the report runs on whichever thread faulted,
// and reads only what was noted before, through atomics.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vek::vekcheck {

inline constexpr std::string_view kCrashLine = "  crash: ";

// [check thread] Once per child process, before its check runs; the calling thread is the
// check's.
void InstallCrashReport();

// [check thread] Notes the code of the loaded file that holds `inside` (an entry point of the
// module just loaded), under the name `path`. The first 64 files are kept.
void NoteModuleCode(const void* inside, std::string_view path);

namespace detail {

// The code of one loaded file, under its file name.
struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::array<char, 160> name{};
};

// [check thread] Keeps [begin, end) under the file name in `path`, unless it is the range kept
// last (the same file loaded again where it was) or 64 are kept already.
void KeepCodeRange(std::uintptr_t begin, std::uintptr_t end, std::string_view path);
// [any thread; async-signal-safe] The range kept last that holds `address`, or null: a file
// loaded again may sit where an earlier one did.
const CodeRange* FindCodeRange(std::uintptr_t address);

}  // namespace detail

}  // namespace vek::vekcheck
