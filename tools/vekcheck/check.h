// One check of vekcheck: a named behaviour of a graphics module, tested from outside through the
// module's three exports and the interfaces they hand out, and the context a check runs in.
//
// A check reports what it finds through its context: Expect notes a failure and goes on, Require
// notes one and ends the check, Skip ends it as skipped. Anything a check throws ends it as failed
// with the exception's text. A check that crashes, hangs or exits takes its process with it: the
// runner gives each check a process of its own for that reason.
//
// Before each call into the module a check opens a Step naming it, closed when the call returns.
// The outermost step notes a failure when the call left the host state changed (host_state.h),
// and any step one when its call took longer than kSlowCallSeconds.
// In a child process every step, failure and note is written out at once, so that when the
// process hangs or crashes its runner can tell which call had not returned and show what the
// check had seen; an exception that leaves a step is reported as that call's.
//
// Threads: a check runs on one thread, which makes every call of the context; the threads a check
// starts report back to it and never call the context themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vekcheck/host_state.h"

namespace vek::vekcheck {

// Ends a check: thrown by Require and Skip, caught by the runner.
struct CheckEnded {
  bool skipped = false;
};

// The lines a child writes as its check goes; the runner reads them back.
inline constexpr std::string_view kFailLine = "  FAIL: ";
inline constexpr std::string_view kNoteLine = "  note: ";
inline constexpr std::string_view kStepLine = "  step: ";       // a call into the module begins
inline constexpr std::string_view kStepEndLine = "  returned";  // the innermost one returned

class CheckContext;

// A call that takes longer than this is a failure of its own, even when it returns.
inline constexpr double kSlowCallSeconds = 2.0;

// The outermost call into the module now running, for a watchdog on another thread that ends a
// call which never returns. [Began, Ended: check thread; Running: any thread]
class CallWatch {
 public:
  void Began(const std::string& what);
  void Ended();
  // The call running and its seconds so far, or nothing.
  std::optional<std::pair<std::string, double>> Running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> what_;                   // guarded by mutex_
  std::chrono::steady_clock::time_point began_{};    // guarded by mutex_
};

// A call into the module, from its start to its return. [check thread]
class [[nodiscard]] Step {
 public:
  Step(CheckContext& ctx, std::string what);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  CheckContext& ctx_;
  int exceptions_at_start_;
  std::chrono::steady_clock::time_point began_;
  // The host state before the call, for the outermost step of a context that watches it.
  std::optional<HostState> host_state_;
};

class CheckContext {
 public:
  CheckContext(std::string module_path, std::uint64_t seed, int level)
      : module_path_(std::move(module_path)), seed_(seed), level_(level) {}

  const std::string& module_path() const { return module_path_; }
  // The seed of this run for the randomised checks.
  std::uint64_t seed() const { return seed_; }
  int level() const { return level_; }

  // Notes a failure when `ok` is false, and goes on; returns `ok`.
  bool Expect(bool ok, std::string_view what);
  // Notes a failure when `ok` is false and ends the check.
  void Require(bool ok, std::string_view what);
  // Ends the check as failed.
  [[noreturn]] void Fail(std::string_view what);
  // Ends the check as skipped, with the reason.
  [[noreturn]] void Skip(std::string_view why);
  // A line of what the check saw, shown under its result (figures, the seed of a sequence).
  void Note(std::string_view line);

  // Whether each outermost call into the module is checked to leave the host state as it found
  // it (the calling thread's floating-point control, the signals, the file mode mask, the working
  // directory, the locale, the limits). On by default.
  void WatchHostState(bool watch) { watch_host_state_ = watch; }

  // Tells `watch` of each outermost call as it begins and ends.
  void WatchCalls(CallWatch* watch) { call_watch_ = watch; }

  // Writes every step, failure and note to `out` as it comes (a child's standard output).
  void EchoTo(std::ostream* out) { echo_ = out; }
  // The calls into the module now running, innermost last.
  const std::vector<std::string>& steps() const { return steps_; }
  // The call an exception came out of, while that exception is on its way to the runner.
  const std::string& exception_left() const { return exception_left_; }

  const std::vector<std::string>& failures() const { return failures_; }
  const std::vector<std::string>& notes() const { return notes_; }
  const std::string& skip_reason() const { return skip_reason_; }
  bool failed() const { return !failures_.empty(); }

 private:
  std::string module_path_;
  std::uint64_t seed_;
  int level_;
  std::vector<std::string> failures_;
  std::vector<std::string> notes_;
  std::string skip_reason_;
  std::ostream* echo_ = nullptr;
  std::vector<std::string> steps_;
  std::string exception_left_;
  bool watch_host_state_ = true;
  CallWatch* call_watch_ = nullptr;

  friend class Step;
};

struct Check {
  std::string name;  // "group.behaviour", e.g. "exports.enumerate-short-buffer"
  int level = 1;     // the lowest --level that runs it
  std::string what;  // one line for --list
  std::function<void(CheckContext&)> run;
  // The process's own exit is part of the check: it passes only when the process that ran it
  // ends cleanly afterwards, so it needs a process of its own (skipped with --in-process).
  bool judges_process_exit = false;
  // It changes its process for good (its limits, its privileges), so it needs a process of its
  // own (skipped with --in-process).
  bool changes_its_process = false;
};

// Every check, in the order they run. Built on first use.
const std::vector<Check>& AllChecks();

// The groups' check lists, one function per file of checks.
void AddExportChecks(std::vector<Check>& checks);
void AddLifecycleChecks(std::vector<Check>& checks);
void AddSettingsChecks(std::vector<Check>& checks);
void AddNullGraphicsChecks(std::vector<Check>& checks);
void AddAllocationChecks(std::vector<Check>& checks);
void AddUnloadChecks(std::vector<Check>& checks);
void AddPacingChecks(std::vector<Check>& checks);
void AddThreadChecks(std::vector<Check>& checks);
void AddRandomChecks(std::vector<Check>& checks);
void AddProcessChecks(std::vector<Check>& checks);

}  // namespace vek::vekcheck
