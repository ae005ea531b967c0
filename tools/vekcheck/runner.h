// Running the checks: the options, one child process per check (or all in this process), the
// result of each, the lines on the console and the JUnit and JSON reports.
//
// A child is this program again, with the hidden option --run-check NAME. It runs that one check,
// prints what the check noted, and ends with a result line (kResultMarker). The parent judges the
// child by that line and by how the process ended: a crash, an abort, a hang past the time limit
// or an exit without the result line fails the check as an error, with the signal or exit code,
// the call into the module that had not returned (from the child's step lines), what the child's
// crash report said, and the tail of the child's output.
//
// Threads: all of it runs on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "tools/vekcheck/check.h"

namespace vek::vekcheck {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Ends a child's output: "vekcheck-result: passed", "... failed", "... error" (an exception ended
// the check), "... skipped <reason>".
inline constexpr std::string_view kResultMarker = "vekcheck-result: ";
// A child's line when one call into the module ran past its own limit: "<call> after <N> s".
inline constexpr std::string_view kHungMarker = "vekcheck-hung: ";
// A child's line with the module's build identity.
inline constexpr std::string_view kIdentityMarker = "vekcheck-identity: ";
// A child's line instead of the identity when the system cannot load the module file at all.
inline constexpr std::string_view kUnloadableMarker = "vekcheck-unloadable: ";

struct Options {
  std::string module_path;
  bool list = false;
  std::string filter;   // ECMAScript regex searched in the name; empty: all
  std::string exclude;  // likewise; empty: none
  int level = 1;
  std::optional<std::uint64_t> seed;
  int repeat = 1;
  double timeout_s = 120.0;
  double call_timeout_s = 30.0;  // of each single call into the module, in a child
  std::string junit_path;
  std::string json_path;
  bool in_process = false;
  std::string run_check;   // hidden: the child's one check
  bool identity = false;   // hidden: the child prints the module's build identity
  std::string executable;  // this program, for the children
};

// Parses the command line; an exit code when the program should end at once (help, bad usage).
std::variant<Options, int> ParseOptions(int argc, char** argv);

enum class Status : std::uint8_t { kPassed, kFailed, kSkipped };

struct CheckResult {
  std::string name;
  Status status = Status::kFailed;
  double seconds = 0.0;
  int repetition = 1;
  std::uint64_t seed = 0;
  std::vector<std::string> failures;  // what failed, one line each
  std::vector<std::string> notes;
  std::string skip_reason;
  std::string output_tail;  // the child's last lines, when it ended abnormally
  // Ended by a crash, an abort, a hang, an exit or an exception rather than by what it expected.
  bool error = false;
};

// The checks of `level` whose names pass the filter and not the exclusion, in order.
std::vector<const Check*> SelectChecks(const Options& options);

// Runs one check here and now, catching what it throws; with `echo`, writes its steps, failures
// and notes there as they come.
CheckResult RunInProcess(const Check& check, const std::string& module_path, std::uint64_t seed,
                         int level, std::ostream* echo = nullptr, CallWatch* watch = nullptr);

// The child's side: runs `name` and prints its outcome; the process's exit code.
int RunChild(const Options& options);

// Why the system cannot load the module file at all, or why it is no module (none of the entry
// points), or nothing; loads and unloads it in this process, and opens nothing but a regular file.
std::optional<std::string> WhyNotLoadable(const std::string& module_path);
// Why a report cannot be written at `path` (a folder that does not exist, no write access, not
// a regular file), or nothing; creates and opens nothing.
std::optional<std::string> WhyNotWritable(const std::string& path);
// The system's reason why this process may not write `path` (a file or folder), or nothing.
// Platform's side: child_process_posix.cpp, child_process_win32.cpp.
std::optional<std::string> WhyNoWriteAccess(const std::filesystem::path& path);
// The module's build identity, or why there is none; loads the module in this process.
std::string ModuleIdentity(const std::string& module_path);
// The child's side of --identity; the process's exit code.
int PrintIdentity(const Options& options);

// The whole run; the program's exit code.
int RunAll(const Options& options);

// Report files.
bool WriteJUnit(const std::string& path, const std::vector<CheckResult>& results,
                std::uint64_t seed, double total_seconds);
bool WriteJson(const std::string& path, const Options& options, std::uint64_t seed,
               const std::string& build, const std::vector<CheckResult>& results,
               double total_seconds);

std::string_view StatusName(Status status);

}  // namespace vek::vekcheck
