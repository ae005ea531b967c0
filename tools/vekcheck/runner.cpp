#include "tools/vekcheck/runner.h"

#include <cxxabi.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <variant>

#include "host/format.h"
#include "hostsim/module_loader.h"
#include "tools/vekcheck/child_process.h"
#include "tools/vekcheck/crash_report.h"
#include "tools/vekcheck/module_imports.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using Clock = std::chrono::steady_clock;

// The lines of a child's output shown when it ended abnormally.
constexpr std::size_t kTailLines = 20;

double SecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Walks back from the end counting line breaks and stops just after the one in front of the wanted
// lines. For "a\nb\nc\n" and 2 lines, the final break is stepped over, the break before "c" counts
// 1 and the one before "b" counts 2, which leaves "b\nc\n". Output with fewer lines comes back
// whole.
std::string Tail(const std::string& output, std::size_t lines) {
  std::size_t at = output.size();
  // A last line without its line break counts too.
  if (at > 0 && output[at - 1] == '\n') --at;
  for (std::size_t seen = 0; at > 0; --at) {
    if (output[at - 1] == '\n' && ++seen == lines) break;
  }
  return output.substr(at);
}

// Empty lines are kept. A carriage return at the end is dropped, because JudgeChild compares whole
// lines and verdict words, and one left on would keep them from matching.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A crash line with the module's own place in it named by its function, where the module file
// says: "(libvekgpu.so+0x581f)" becomes "(libvekgpu.so+0x581f in vek::gpu::Core::Run()+0x1f)".
std::string Symbolized(const std::string& line, const std::string& module_path) {
  const std::string name = std::filesystem::path(module_path).filename().string();
  const std::string marker = "(" + name + "+0x";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return line;
  const std::size_t digits = at + marker.size();
  const std::size_t end = line.find(')', digits);
  if (end == std::string::npos) return line;
  std::uint64_t offset = 0;
  const auto [stop, error] = std::from_chars(line.data() + digits, line.data() + end, offset, 16);
  if (error != std::errc() || stop != line.data() + end) return line;
  std::ifstream in(module_path, std::ios::binary);
  const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  const auto symbol = SymbolAt(std::as_bytes(std::span(text)), offset);
  if (!symbol) return line;
  return line.substr(0, end) + " in " + *symbol + line.substr(end);
}

// What a child's output says about its check, and how the process ended.
CheckResult JudgeChild(const Check& check, const ChildOutcome& outcome, double timeout_s,
                       const std::string& module_path) {
  CheckResult result;
  result.name = check.name;
  std::optional<Status> reported;
  std::vector<std::string> steps;  // the calls into the module not yet returned
  std::string last_returned;
  std::vector<std::string> crash_report;
  std::string hung;  // the call that ran past its own limit, "<call> after <N> s"
  for (const std::string& line : Lines(outcome.output)) {
    if (line.starts_with(kFailLine)) {
      result.failures.push_back(line.substr(kFailLine.size()));
    } else if (line.starts_with(kNoteLine)) {
      result.notes.push_back(line.substr(kNoteLine.size()));
    } else if (line.starts_with(kStepLine)) {
      steps.push_back(line.substr(kStepLine.size()));
    } else if (line == kStepEndLine) {
      if (!steps.empty()) {
        last_returned = std::move(steps.back());
        steps.pop_back();
      }
    } else if (line.starts_with(kCrashLine)) {
      crash_report.push_back(Symbolized(line.substr(kCrashLine.size()), module_path));
    } else if (line.starts_with(kHungMarker)) {
      hung = line.substr(kHungMarker.size());
    } else if (line.starts_with(kResultMarker)) {
      const std::string verdict = line.substr(kResultMarker.size());
      if (verdict == "passed") reported = Status::kPassed;
      if (verdict == "failed") reported = Status::kFailed;
      if (verdict == "error") {
        reported = Status::kFailed;
        result.error = true;
      }
      if (verdict.starts_with("skipped")) {
        reported = Status::kSkipped;
        result.skip_reason = verdict.size() > 8 ? verdict.substr(8) : "";
      }
    }
  }
  const bool clean_exit = outcome.exit_code && *outcome.exit_code == 0;
  if (reported && clean_exit) {
    result.status = *reported;
    return result;
  }
  // The process ended some other way: that is the check's failure, whatever it printed before.
  result.status = Status::kFailed;
  result.error = true;
  if (!hung.empty()) {
    result.failures.push_back(Format("{} had not returned after {}, the limit of each single "
                                     "call into the module (--call-timeout-s)",
                                     hung.substr(0, hung.rfind(" after ")),
                                     hung.substr(hung.rfind(" after ") + 7)));
    result.output_tail = Tail(outcome.output, kTailLines);
    return result;
  }
  std::string how =
      outcome.timed_out ? Format("timed out after {} s", timeout_s) : DescribeEnd(outcome);
  if (!steps.empty()) {
    how += Format(" in {}, which had not returned", steps.back());
  } else if (!reported && !last_returned.empty()) {
    how += Format(", in the check's own code after {} had returned", last_returned);
  }
  for (const std::string& line : crash_report) how += "; " + line;
  if (outcome.timed_out) {
    result.failures.push_back(how);
  } else if (reported == Status::kPassed) {
    result.failures.push_back(Format("the check passed, but then its process ended: {}", how));
  } else if (reported) {
    result.failures.push_back(Format("then its process ended: {}", how));
  } else {
    result.failures.push_back(Format("the check's process ended before its result: {}", how));
  }
  result.output_tail = Tail(outcome.output, kTailLines);
  return result;
}

// "std::out_of_range", the type of the exception being handled, as the language spells it.
std::string CurrentExceptionType() {
  // Meaningful only while a handler is running. It gives null when no C++ exception is being
  // handled or when the exception comes from another language's runtime.
  const std::type_info* const type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "an exception of unknown type";
  int status = 0;
  char* const readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  // __cxa_demangle allocates its result with malloc, so it goes back through free; after a failure
  // the pointer is null, which free accepts.
  std::free(readable);
  return name;
}

void PrintResult(const CheckResult& r, int repeat) {
  std::string label;
  switch (r.status) {
    case Status::kPassed:
      label = "[ passed  ]";
      break;
    case Status::kFailed:
      label = "[ FAILED  ]";
      break;
    case Status::kSkipped:
      label = "[ skipped ]";
      break;
  }
  std::string line = Format("{} {}", label, r.name);
  if (repeat > 1) line += Format(" #{}", r.repetition);
  line += Format(" ({:.0f} ms)", r.seconds * 1000.0);
  if (r.status == Status::kSkipped && !r.skip_reason.empty()) line += ": " + r.skip_reason;
  std::cout << line << "\n";
  for (const std::string& failure : r.failures) std::cout << "    " << failure << "\n";
  // Notes are left out for a passed check here, though the JSON report keeps them for each result.
  if (r.status != Status::kPassed) {
    for (const std::string& note : r.notes) std::cout << "    note: " << note << "\n";
  }
  if (!r.output_tail.empty()) {
    std::cout << "    last output:\n";
    for (const std::string& l : Lines(r.output_tail)) std::cout << "    | " << l << "\n";
  }
  // Flushed for each result, so it is visible while the next check runs and is not lost if an
  // in-process check brings this process down.
  std::cout.flush();
}

// Joins two 32-bit draws and keeps the remainder, so a fresh seed lies between 0 and 999999999.
std::uint64_t RandomSeed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32 | device()) % 1'000'000'000;
}

}  // namespace

std::optional<std::string> WhyNotLoadable(const std::string& module_path) {
  // Only a file is opened: the system's loader would wait for good on a FIFO's writer.
  std::error_code failed;
  const auto status = std::filesystem::status(module_path, failed);
  if (failed) return Format("cannot load module '{}': {}", module_path, failed.message());
  if (status.type() != std::filesystem::file_type::regular) {
    return Format("cannot load module '{}': not a regular file", module_path);
  }
  auto opened = hostsim::detail::OpenModuleFile(module_path);
  if (!opened) return Format("cannot load module '{}': {}", module_path, opened.error());
  // A file with none of the three entry points is no module of this interface: each check would
  // fail alike. One that lacks some of them runs its checks, which say which.
  bool any = false;
  for (const char* name : {hostsim::kCreateInterfaceExport, hostsim::kEnumerateInterfacesExport,
                           hostsim::kBuildIdentityExport}) {
    any |= hostsim::detail::FindModuleExport(*opened, name).has_value();
  }
  (void)hostsim::detail::CloseModuleFile(*opened);
  if (!any) {
    return Format("module '{}' has none of the entry points {}, {} and {}", module_path,
                  hostsim::kCreateInterfaceExport, hostsim::kEnumerateInterfacesExport,
                  hostsim::kBuildIdentityExport);
  }
  return std::nullopt;
}

std::optional<std::string> WhyNotWritable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path file(path);
  const auto status = fs::status(file, failed);
  // An existing file is written over; a new one is made in its folder.
  fs::path written = file;
  if (fs::exists(status)) {
    // A device such as /dev/null takes a report too; a FIFO would wait for its reader.
    if (status.type() == fs::file_type::directory) return Format("'{}' is a folder", path);
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::character) {
      return Format("'{}' is not a regular file", path);
    }
  } else {
    written = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(written, failed)) {
      return Format("cannot write '{}': the folder '{}' does not exist", path, written.string());
    }
  }
  if (const auto why = WhyNoWriteAccess(written)) {
    return Format("cannot write '{}': {}", path, *why);
  }
  return std::nullopt;
}

// A failure comes back as text in brackets in place of the identity, so callers have no error to
// handle.
std::string ModuleIdentity(const std::string& module_path) {
  auto loaded = hostsim::ModuleLoader::Load(module_path);
  if (!loaded) return "(not loaded: " + loaded.error().message + ")";
  const char* identity = loaded->BuildIdentity();
  // The text is copied into the returned string before `loaded` is destroyed.
  return identity != nullptr ? identity : "(null)";
}

int PrintIdentity(const Options& options) {
  if (const auto why = WhyNotLoadable(options.module_path)) {
    // The exit code stays 0 even here, because RunAll learns of the failure from this marked line.
    std::cout << kUnloadableMarker << *why << std::endl;
    return 0;
  }
  std::cout << kIdentityMarker << ModuleIdentity(options.module_path) << std::endl;
  return 0;
}

// These words are more than labels: JudgeChild compares them in a child's result line, and
// WriteJson uses them as keys of its summary. A change here has to be made there as well.
std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kPassed:
      return "passed";
    case Status::kFailed:
      return "failed";
    case Status::kSkipped:
      return "skipped";
  }
  return "?";
}

std::variant<Options, int> ParseOptions(int argc, char** argv) {
  Options o;
  CLI::App app(
      "vekcheck: checks a graphics module from outside, through its three exported functions and "
      "the interfaces they hand out, the way a host meets it. Each check runs in a process of its "
      "own, so a crash or a hang fails that check and the run goes on.",
      "vekcheck");
  // A module path such as /work/libvekgpu.so is a path on every platform, never an option.
  app.allow_windows_style_options(false);
  app.footer(Format(
      "Levels: 1 the export surface, the lifecycle, settings, null graphics, allocation and "
      "unload (seconds); 2 adds pacing and threads; 3 adds long randomised runs.\n"
      "Exit status: {} every check passed (or was skipped); {} a check failed, or a report "
      "file could not be written after the run; {} the run never started: a bad command line, "
      "a selection of no check, a report path that cannot be written, or a module file the "
      "system cannot load or that has none of the entry points.",
      kExitPassed, kExitFailed, kExitUsage));
  app.set_version_flag("--version", std::string("vekcheck ") + VEKCHECK_VERSION);
  app.add_option("module", o.module_path, "The module file (libvekgpu.so, vekgpu.dll)")
      ->type_name("MODULE");
  app.add_flag("--list", o.list, "List the checks the other options select, and run none");
  app.add_option("--filter", o.filter, "Run only checks whose name matches this regex")
      ->type_name("REGEX");
  app.add_option("--exclude", o.exclude, "Leave out checks whose name matches this regex")
      ->type_name("REGEX");
  app.add_option("--level", o.level, "How thorough, 1 to 3")
      ->check(CLI::Range(1, 3).description(""))
      ->capture_default_str();
  app.add_option("--seed", o.seed, "Seed of the randomised checks (default: a fresh one)")
      ->type_name("N")
      // The unsigned conversion would take "-5" as a huge seed, and clamp one past 64 bits.
      ->check(CLI::Validator(
          [](const std::string& text) {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return !text.empty() && error == std::errc() && end == text.data() + text.size()
                       ? std::string()
                       : "a seed is a whole number from 0 to 18446744073709551615";
          },
          ""));
  app.add_option("--repeat", o.repeat, "Run each selected check N times")
      ->type_name("N")
      ->check(CLI::Range(1, 100000).description(""))
      ->capture_default_str();
  CLI::Option* const timeout =
      app.add_option("--timeout-s", o.timeout_s,
                     "Time limit of each check, in seconds (not with --in-process)")
          ->type_name("N")
          ->check(CLI::Range(0.1, 86400.0).description(""))
          ->capture_default_str();
  app.add_option("--junit", o.junit_path, "Write a JUnit XML report")->type_name("FILE");
  app.add_option("--json", o.json_path, "Write a JSON report")->type_name("FILE");
  CLI::Option* const call_timeout =
      app.add_option("--call-timeout-s", o.call_timeout_s,
                     "Time limit of each single call into the module, in seconds (not with "
                     "--in-process); a call slower than " +
                         Format("{}", kSlowCallSeconds) + " s fails its check even when it returns")
          ->type_name("N")
          ->check(CLI::Range(0.1, 86400.0).description(""))
          ->capture_default_str();
  // A check in this process that hangs cannot be ended without ending the run: no time limit.
  app.add_flag("--in-process", o.in_process,
               "Run every check in this process, one after another, with no time limit (for a "
               "debugger)")
      ->excludes(timeout)
      ->excludes(call_timeout);
  app.add_option("--run-check", o.run_check, "")->group("");  // hidden: a child's one check
  app.add_flag("--identity", o.identity, "")->group("");      // hidden: a child's identity line
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitPassed : kExitUsage;
  }
  if (std::isnan(o.timeout_s)) {
    std::cerr << "--timeout-s: not a number\n";
    return kExitUsage;
  }
  for (const std::string* pattern : {&o.filter, &o.exclude}) {
    try {
      (void)std::regex(*pattern);
    } catch (const std::regex_error& e) {
      std::cerr << Format("'{}' is not a regex: {}\n", *pattern, e.what());
      return kExitUsage;
    }
  }
  if (!o.junit_path.empty() && !o.json_path.empty()) {
    std::error_code failed;
    if (o.junit_path == o.json_path ||
        std::filesystem::weakly_canonical(o.junit_path, failed) ==
            std::filesystem::weakly_canonical(o.json_path, failed)) {
      std::cerr << Format("--junit and --json name the same file '{}'\n", o.json_path);
      return kExitUsage;
    }
  }
  if (o.run_check.empty() && !o.identity && !o.list) {
    // Found before the run rather than after every check ran.
    for (const std::string* path : {&o.junit_path, &o.json_path}) {
      if (path->empty()) continue;
      if (const auto why = WhyNotWritable(*path)) {
        std::cerr << "vekcheck: " << *why << "\n";
        return kExitUsage;
      }
    }
  }
  if (o.module_path.empty() && !o.list) {
    std::cerr << "the module file is missing; run with --help\n";
    return kExitUsage;
  }
  o.executable = SelfExecutable(argv[0]);
  return o;
}

// Keeps the order of AllChecks. The pointers refer to its elements, so that list has to outlive
// the run. A pattern may match anywhere in a name, and a check that matches both patterns is left
// out.
std::vector<const Check*> SelectChecks(const Options& options) {
  const std::regex filter(options.filter);
  const std::regex exclude(options.exclude);
  std::vector<const Check*> selected;
  for (const Check& check : AllChecks()) {
    if (check.level > options.level) continue;
    if (!options.filter.empty() && !std::regex_search(check.name, filter)) continue;
    // The test for an empty pattern matters here: an empty regex is found in any name and would
    // exclude every check.
    if (!options.exclude.empty() && std::regex_search(check.name, exclude)) continue;
    selected.push_back(&check);
  }
  return selected;
}

CheckResult RunInProcess(const Check& check, const std::string& module_path, std::uint64_t seed,
                         int level, std::ostream* echo, CallWatch* watch) {
  CheckResult result;
  result.name = check.name;
  result.seed = seed;
  CheckContext ctx(module_path, seed, level);
  ctx.EchoTo(echo);
  ctx.WatchCalls(watch);
  const auto begin = Clock::now();
  bool skipped = false;
  try {
    check.run(ctx);
  } catch (const CheckEnded& ended) {
    skipped = ended.skipped;
  } catch (...) {
    // A module that lets an exception out of an export or an interface method would take a host
    // down; a check's own exception is vekcheck's fault. Both end the check as an error.
    std::string what;
    try {
      throw;
    } catch (const std::exception& e) {
      what = Format("{}: {}", CurrentExceptionType(), e.what());
    } catch (...) {
      what = CurrentExceptionType();
    }
    result.error = true;
    if (!ctx.exception_left().empty()) {
      ctx.Expect(false, Format("{} let a C++ exception out: {}", ctx.exception_left(), what));
    } else {
      ctx.Expect(false, Format("the check threw {}", what));
    }
  }
  result.seconds = SecondsSince(begin);
  result.failures = ctx.failures();
  result.notes = ctx.notes();
  result.skip_reason = ctx.skip_reason();
  result.status = ctx.failed() ? Status::kFailed : skipped ? Status::kSkipped : Status::kPassed;
  return result;
}

int RunChild(const Options& options) {
  for (const Check& check : AllChecks()) {
    if (check.name != options.run_check) continue;
    std::cout.flush();
    InstallCrashReport();
    // A call that never returns ends the process at its own limit, named, rather than at the
    // check's: one deadlock must not cost the whole check's time.
    CallWatch watch;
    std::jthread watchdog([&watch, limit = options.call_timeout_s](std::stop_token stop) {
      // [watchdog thread]
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto running = watch.Running();
        if (running && running->second > limit) {
          // Through stdio, which is locked, while the check thread may be writing too.
          const std::string line = Format("\n{}{} after {} s\n", kHungMarker, running->first, limit);
          std::fputs(line.c_str(), stdout);
          std::fflush(stdout);
          std::_Exit(kExitFailed);
        }
      }
    });
    // Every step, failure and note goes out as it comes, for a runner whose child hangs or dies.
    const CheckResult result = RunInProcess(check, options.module_path, options.seed.value_or(0),
                                            options.level, &std::cout, &watch);
    watchdog.request_stop();
    watchdog.join();
    std::cout << kResultMarker << (result.error ? "error" : StatusName(result.status));
    if (result.status == Status::kSkipped) std::cout << " " << result.skip_reason;
    std::cout << std::endl;
    // The process ends the ordinary way, so that what the module does at exit is part of it.
    return 0;
  }
  std::cerr << Format("no check is named '{}'\n", options.run_check);
  return kExitUsage;
}

int RunAll(const Options& options) {
  const std::vector<const Check*> selected = SelectChecks(options);
  if (selected.empty()) {
    // A pattern with a typo must not pass as a run of nothing.
    std::string given = Format("--level {}", options.level);
    if (!options.filter.empty()) given += Format(" --filter '{}'", options.filter);
    if (!options.exclude.empty()) given += Format(" --exclude '{}'", options.exclude);
    std::cerr << Format("vekcheck: {} selects no check; --list --level 3 lists them all\n", given);
    return kExitUsage;
  }
  if (options.list) {
    for (const Check* check : selected) {
      std::cout << Format("{:<48} level {}  {}\n", check->name, check->level, check->what);
    }
    return kExitPassed;
  }
  const std::uint64_t seed = options.seed.value_or(RandomSeed());

  // The build identity, for the header and the reports, read in a child too: this process never
  // loads the module unless asked to run the checks in it. A file the system cannot load at all
  // ends the run at once, as bad usage; one that loads but lacks an entry point, or crashes while
  // loading, runs its checks, which then fail with what went wrong.
  std::string build;
  std::optional<std::string> unloadable;
  if (options.in_process) {
    unloadable = WhyNotLoadable(options.module_path);
    if (!unloadable) build = ModuleIdentity(options.module_path);
  } else {
    const ChildOutcome outcome =
        RunChildProcess(options.executable, {"--identity", options.module_path}, 30.0);
    for (const std::string& line : Lines(outcome.output)) {
      if (line.starts_with(kIdentityMarker)) build = line.substr(kIdentityMarker.size());
      if (line.starts_with(kUnloadableMarker)) unloadable = line.substr(kUnloadableMarker.size());
    }
    if (build.empty())
      build = "(unknown: the module's process ended: " + DescribeEnd(outcome) + ")";
  }
  if (unloadable) {
    std::cerr << "vekcheck: " << *unloadable << "\n";
    return kExitUsage;
  }
  std::cout << Format("vekcheck: module {}\n  build {}\n", options.module_path, build);
  std::cout << Format("  level {}, seed {}, {}{}, {}\n", options.level, seed,
                      Counted(selected.size(), "check", "checks"),
                      options.repeat > 1 ? Format(" x {}", options.repeat) : "",
                      options.in_process
                          ? "all in this process, with no time limit"
                          : Format("each in a process of its own, time limit {} s each",
                                   options.timeout_s));
  std::cout.flush();

  std::vector<CheckResult> results;
  const auto begin = Clock::now();
  for (int repetition = 1; repetition <= options.repeat; ++repetition) {
    // Each repetition its own seed, so that every run can be repeated alone.
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(repetition - 1);
    for (const Check* check : selected) {
      CheckResult result;
      if (options.in_process) {
        if (check->judges_process_exit || check->changes_its_process) {
          result.name = check->name;
          result.status = Status::kSkipped;
          result.skip_reason = check->judges_process_exit
                                   ? "it judges its process's exit, so it needs a process of its own"
                                   : "it changes its process for good, so it needs one of its own";
        } else {
          result = RunInProcess(*check, options.module_path, run_seed, options.level);
        }
      } else {
        const auto started = Clock::now();
        const ChildOutcome outcome =
            RunChildProcess(options.executable,
                            {"--run-check", check->name, "--seed", std::to_string(run_seed),
                             "--level", std::to_string(options.level), "--call-timeout-s",
                             Format("{}", options.call_timeout_s), options.module_path},
                            options.timeout_s);
        result = JudgeChild(*check, outcome, options.timeout_s, options.module_path);
        result.seconds = SecondsSince(started);
      }
      result.repetition = repetition;
      result.seed = run_seed;
      PrintResult(result, options.repeat);
      results.push_back(std::move(result));
    }
  }
  const double total = SecondsSince(begin);

  std::size_t passed = 0, failed = 0, skipped = 0;
  for (const CheckResult& r : results) {
    passed += r.status == Status::kPassed ? 1 : 0;
    failed += r.status == Status::kFailed ? 1 : 0;
    skipped += r.status == Status::kSkipped ? 1 : 0;
  }
  std::cout << Format(
      "summary: {} passed, {} failed, {} skipped of {} in {:.1f} s (level {}, "
      "seed {})\n",
      passed, failed, skipped, results.size(), total, options.level, seed);
  bool written = true;
  if (!options.junit_path.empty()) written &= WriteJUnit(options.junit_path, results, seed, total);
  if (!options.json_path.empty()) {
    written &= WriteJson(options.json_path, options, seed, build, results, total);
  }
  return failed == 0 && written ? kExitPassed : kExitFailed;
}

}  // namespace vek::vekcheck
