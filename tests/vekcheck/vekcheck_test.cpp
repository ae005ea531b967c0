// The built vekcheck, run as a host author runs it: on the real module, and on modules broken on
// purpose, each of which the check that looks at its fault must catch while the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one run of vekcheck left behind. The defaults are the failure answer: an `exit_code` of -1
// means the run was not started or its shell ended by a signal, and a `report` that is no JSON
// object means no readable report was found, so tests ask `is_object()` before they look inside.
struct Outcome {
  int exit_code = -1;
  std::string output;
  nlohmann::json report;  // the --json file
};

// Single quotes keep the shell from acting on the `$`, `(`, `|` and `\` that the filter regexes
// are full of. Nothing is escaped, so `text` must not hold a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs vekcheck with `args` and a JSON report (unless `args` name one); the module path comes
// last.
Outcome RunVekcheck(const std::vector<std::string>& args, const std::string& module) {
  // The process id keeps test processes that run side by side apart, and the address of `args`
  // does the same for calls that overlap within one process. A later call may get the same name
  // again, which does no harm as each call that gets as far as reading the report removes it.
  const fs::path json = fs::temp_directory_path() /
                        ("vekcheck_test_" + std::to_string(::getpid()) + "_" +
                         std::to_string(reinterpret_cast<std::uintptr_t>(&args)) + ".json");
  std::string command = Quote(VEKCHECK_PATH);
  for (const std::string& arg : args) command += " " + Quote(arg);
  // A case with a --json of its own keeps it.
  if (std::find(args.begin(), args.end(), "--json") == args.end()) {
    // When `args` bring their own `--json`, the file read further down is never asked for, so
    // `report` stays null and such a case can judge only the exit code and the output.
    command += " --json " + Quote(json.string());
  }
  // `popen` hands over standard output alone. Joining standard error to it lets the tests search
  // messages and result lines in one string.
  command += " " + Quote(module) + " 2>&1";
  Outcome run;
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to the end of the output before `pclose`, as a child that fills the pipe would otherwise
  // block while this process waits for it. The count goes with each append because the buffer has
  // no terminating zero.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  // The status is that of the shell `popen` started. A vekcheck that dies by a signal shows up as
  // -1 if the shell replaced itself with it, or as 128 plus the signal number if the shell waited
  // for it, such as 139 for signal 11. Either way it is not 0.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(json);
  // With exceptions turned off, a report that was cut short parses to a discarded value instead of
  // throwing. That value is no object, so it is treated like a missing report.
  if (in) run.report = nlohmann::json::parse(in, nullptr, false);
  fs::remove(json);
  return run;
}

// The entry of check `name` in a report, or null.
const nlohmann::json* Entry(const Outcome& run, const std::string& name) {
  // Covers both the null and the discarded report. Past this point the report must have a `checks`
  // array, since `[]` on a const object does not add a missing key. The pointer returned leads
  // into `run.report`, so `run` has to outlive it; with `--repeat`, the entry of the first round
  // that ran the check is the one found.
  if (!run.report.is_object()) return nullptr;
  for (const auto& check : run.report["checks"]) {
    if (check["name"] == name) return &check;
  }
  return nullptr;
}

// A check that did not run gives "(absent)", so a comparison with the expected status fails with a
// readable text where a null entry would have been dereferenced.
std::string Status(const Outcome& run, const std::string& name) {
  const nlohmann::json* entry = Entry(run, name);
  return entry == nullptr ? "(absent)" : entry->at("status").get<std::string>();
}

// Joins the failure texts, one to a line, and adds the tail of the output the check left, so a
// search in the result may match either. An absent check gives an empty string, in which no
// expected text is found.
std::string Failures(const Outcome& run, const std::string& name) {
  const nlohmann::json* entry = Entry(run, name);
  std::string text;
  if (entry == nullptr) return text;
  for (const auto& failure : entry->at("failures")) text += failure.get<std::string>() + "\n";
  return text + entry->at("output_tail").get<std::string>();
}

// The seed is given so that it can be followed through: 7 has to come back both in the report and
// in the summary line.
TEST(Vekcheck, TheRealModulePassesLevelOne) {
  const Outcome run = RunVekcheck({"--level", "1", "--seed", "7"}, VEKGPU_PATH);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(run.report.is_object()) << run.output;
  EXPECT_EQ(run.report["summary"]["failed"], 0) << run.output;
  // A lower bound lets checks be added without touching this test, yet fails if the selection for
  // level 1 shrinks badly.
  EXPECT_GE(run.report["summary"]["passed"].get<int>(), 30);
  EXPECT_EQ(run.report["seed"], 7);
  // One line per check, and the summary with the seed.
  EXPECT_NE(run.output.find("[ passed  ] exports.enumerate-short-buffer ("), std::string::npos);
  // The counts and the time are left open, but "0 failed, 0 skipped" is literal, so a check that
  // starts to skip itself on the real module fails here too.
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex(
          R"(summary: \d+ passed, 0 failed, 0 skipped of \d+ in [0-9.]+ s \(level 1, seed 7\))")))
      << run.output;
}

TEST(Vekcheck, EachBrokenModuleFailsTheCheckOfItsFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer reports faults itself, in place of vekcheck's crash report.
  constexpr bool kCrashReport = false;
#else
  constexpr bool kCrashReport = true;
#endif
  // This filter and those written out in the rows all let the `settings` checks through, because
  // the loop looks for `settings.bad-texts` as the sign that the run went on. A new row needs that
  // group in its filter as well.
  const std::string kDefaultFilter = "^(exports|null-graphics|settings)\\.";
  // Each row is one run of its own. A module may have several rows, each looking for another piece
  // of the same message where an address or offset in between cannot be known beforehand.
  const struct {
    const char* module;
    const char* check;
    const char* says;  // in the check's failure text
    bool error;        // a crash, a hang or an exception, rather than a failed expectation
    std::vector<std::string> args;
    std::string filter;
    // Set for rows whose text comes from vekcheck's own crash report. The default lets the other
    // rows leave it out.
    bool needs_crash_report = false;
  } cases[] = {
      {BROKEN_CRASH_PATH,
       "exports.enumerate-short-buffer",
       "killed by signal 11 (SIGSEGV) in VekEnumerateInterfaces(buffer, 1), which had not returned",
       true,
       {},
       kDefaultFilter},
      {BROKEN_HANG_PATH,
       "exports.enumerate-exact-buffer",
       "timed out after 3 s in VekEnumerateInterfaces(buffer, 3), which had not returned",
       true,
       {"--timeout-s", "3"},
       kDefaultFilter},
      {BROKEN_WRONG_ANSWER_PATH,
       "null-graphics.fixed-answers",
       "register 0x0F01 reads 0x0000200F, expected 0x0000200E",
       false,
       {},
       kDefaultFilter},
      {BROKEN_MISSING_EXPORT_PATH,
       "exports.entry-points",
       "lacks the export 'VekBuildIdentity'",
       false,
       {},
       kDefaultFilter},
      {BROKEN_THROW_PATH,
       "exports.create-interface-exact-match",
       "VekCreateInterface(\"vek::gpu::IGraphicsControl\", 1) let a C++ exception out: "
       "std::out_of_range: vekcheck-broken: no graphics control here",
       true,
       {},
       kDefaultFilter},
      {BROKEN_THREAD_AFTER_UNLOAD_PATH,
       "unload.tears-down-started-module",
       "the module's code was running (libvekcheck_broken_thread_after_unload.so+0x",
       true,
       {},
       "^(unload|settings)\\.",
       true},
      // Named by its function too, as the module file has its symbols.
      {BROKEN_THREAD_AFTER_UNLOAD_PATH,
       "unload.tears-down-started-module",
       " in (anonymous namespace)::Spin(void*)",
       true,
       {},
       "^(unload|settings)\\.",
       true},
      {BROKEN_THREAD_AFTER_UNLOAD_PATH,
       "unload.tears-down-started-module",
       ") after the module was unloaded, on a thread other than the check's",
       true,
       {},
       "^(unload|settings)\\.",
       true},
      {BROKEN_C_ALLOCATOR_PATH,
       "allocation.no-runtime-allocator-imports",
       "the module imports the runtime's allocator",
       false,
       {},
       "^(allocation|settings)\\."},
      {BROKEN_LATE_PRE_PRESENT_PATH,
       "lifecycle.pre-present-before-present",
       "frame 1: the driver's Present came before the UI system's PrePresent of that frame",
       false,
       {},
       "^(lifecycle[.]pre-present-before-present$|settings[.])"},
      {BROKEN_DOUBLE_PRESENT_PATH,
       "lifecycle.stop-detach-orders",
       "two driver presents for each UI pre-present",
       false,
       {},
       "^(lifecycle[.]stop-detach-orders$|settings[.])"},
      {BROKEN_LEAK_BLOCK_PATH,
       "allocation.none-live-after-unload",
       "1 block (",
       false,
       {},
       "^(allocation[.]none-live-after-unload$|settings[.])"},
      {BROKEN_BUSY_WAIT_PATH,
       "threads.presentation-cpu",
       "of a core over",
       false,
       {"--level", "2"},
       "^(threads[.]presentation-cpu$|settings[.])"},
      {BROKEN_MAP_PER_START_PATH,
       "allocation.memory-over-start-stop",
       "memory grew by",
       false,
       {"--level", "2"},
       "^(allocation[.]memory-over-start-stop$|settings[.])"},
      {BROKEN_LOG_FLOOD_PATH,
       "logging.rate-at-default-level",
       "log records a second in the gpu category at the host's default level",
       false,
       {"--level", "2"},
       "^(logging[.]|settings[.])"},
      {BROKEN_FTZ_DAZ_PATH,
       "host-state.unchanged-over-a-life",
       "IModule::Start() changed the host's state: the calling thread's MXCSR, 0x1F80 before and "
       "0x9FC0 (flush-to-zero, denormals-are-zero) after",
       false,
       {},
       "^(host-state[.]|settings[.])"},
      {BROKEN_SIGINT_IGNORED_PATH,
       "host-state.unchanged-over-a-life",
       "IModule::Attach(host) changed the host's state: the disposition of SIGINT, default",
       false,
       {},
       "^(host-state[.]|settings[.])"},
      {BROKEN_REGISTER_PAST_FILE_PATH,
       "null-graphics.indexes-beyond-file",
       "the warning 'VdInitializeRingBuffer has no Xenos graphics driver to run it' was written 0 "
       "times",
       false,
       {},
       "^(null-graphics[.]indexes-beyond-file$|settings[.])"},
      {BROKEN_OTHER_PRESENTATION_PATH,
       "lifecycle.pre-present-before-present",
       "frame 1: PrePresent was shown another presentation than the driver's",
       false,
       {},
       "^(lifecycle[.]pre-present-before-present$|settings[.])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.says);
    // Leaves out just the rows that depend on the crash report; under a sanitizer the remaining
    // rows still run.
    if (c.needs_crash_report && !kCrashReport) continue;
    std::vector<std::string> args = c.args;
    // The row's own options come first, so the hang row runs with `--timeout-s 3 --filter ...`,
    // followed by the report path and the module that `RunVekcheck` adds.
    args.insert(args.end(), {"--filter", c.filter});
    const Outcome run = RunVekcheck(args, c.module);
    // 1 stands for a failed check. A module that could not be loaded at all would give 2, so this
    // also shows that the broken module got as far as being checked.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(Status(run, c.check), "failed") << run.output;
    EXPECT_NE(Failures(run, c.check).find(c.says), std::string::npos) << Failures(run, c.check);
    const nlohmann::json* entry = Entry(run, c.check);
    // Guards the dereference that follows. Being an `ASSERT`, it ends the whole test, so the rows
    // after this one are not tried.
    ASSERT_NE(entry, nullptr) << run.output;
    EXPECT_EQ(entry->at("error"), c.error) << run.output;
    // The run went on past the failure: later checks have their results.
    EXPECT_NE(Entry(run, "settings.bad-texts"), nullptr) << run.output;
    // Those whose fault shows in every check: a missing entry point, a thread left running, a
    // disposition changed at every attach.
    if (std::string(c.module) != BROKEN_MISSING_EXPORT_PATH &&
        std::string(c.module) != BROKEN_THREAD_AFTER_UNLOAD_PATH &&
        std::string(c.module) != BROKEN_SIGINT_IGNORED_PATH) {
      // For the other modules the fault must stay within its own check and not spill into one that
      // has nothing to do with it. The paths are compared as strings because comparing the
      // literals would compare their addresses.
      EXPECT_EQ(Status(run, "settings.bad-texts"), "passed") << run.output;
    }
  }
}

// A module's imports as the loader reads them, whatever its section headers say: the module that
// imports malloc and free fails with its section header table gone, cut short or numbered the
// extended way, each of which the system still loads.
TEST(Vekcheck, TheImportCheckReadsWhatTheLoaderReads) {
  std::ifstream in(BROKEN_C_ALLOCATOR_PATH, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 64-bit ELF header takes 64 bytes, so a larger file is certain to hold the two header fields
  // read below, the last of which ends at 0x3E.
  ASSERT_GT(whole.size(), 64u);
  std::uint64_t sections = 0;
  std::uint16_t count = 0;
  std::memcpy(&sections, whole.data() + 0x28, 8);
  std::memcpy(&count, whole.data() + 0x3C, 2);
  // Zero here would mean no section table or one already numbered the extended way, and the cases
  // below would then have nothing to change.
  ASSERT_GT(count, 0);
  // Section headers are 64 bytes each. With the whole table inside the file, cutting at `sections
  // + 64` and writing into the first header both stay within the string.
  ASSERT_LE(sections + 64u * count, whole.size());
  // Each case edits a copy of the module's bytes, given where the section table starts and how
  // many entries it has. The second keeps the first section header only, while the file header
  // still claims all of them, so a reader that trusts the count would run past the end.
  const struct {
    const char* what;
    void (*change)(std::string&, std::uint64_t, std::uint16_t);
  } cases[] = {
      {"no section headers",
       [](std::string& file, std::uint64_t, std::uint16_t) {
         std::memset(file.data() + 0x28, 0, 8);  // e_shoff
         // Four bytes clear two neighbouring 16-bit fields, at 0x3C and 0x3E.
         std::memset(file.data() + 0x3C, 0, 4);  // e_shnum, e_shstrndx
       }},
      {"section headers cut off the file",
       [](std::string& file, std::uint64_t at, std::uint16_t) { file.resize(at + 64); }},
      {"extended section numbering",
       [](std::string& file, std::uint64_t at, std::uint16_t n) {
         // In ELF, a section count of 0 together with a name-table index of 0xFFFF sends the
         // reader to section 0 for the real values.
         const std::uint16_t none = 0, xindex = 0xFFFF;
         std::memcpy(file.data() + 0x3C, &none, 2);
         std::memcpy(file.data() + 0x3E, &xindex, 2);
         const std::uint64_t size = n;
         // `sh_size` follows fields of 4, 4, 8, 8 and 8 bytes, hence offset 32. It is 8 bytes
         // wide, which is why the 16-bit count is widened before the copy.
         std::memcpy(file.data() + at + 32, &size, 8);  // section 0's sh_size
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = whole;
    c.change(file, sections, count);
    const fs::path path = fs::temp_directory_path() /
                          ("vekcheck_stripped_" + std::to_string(getpid()) + ".so");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before vekcheck opens it.
    std::ofstream(path, std::ios::binary) << file;
    const Outcome run =
        RunVekcheck({"--filter", "^allocation[.]no-runtime-allocator-imports$"}, path.string());
    fs::remove(path);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    const std::string failures = Failures(run, "allocation.no-runtime-allocator-imports");
    EXPECT_NE(failures.find("the module imports the runtime's allocator"), std::string::npos)
        << run.output;
    // The imported symbol has to be named as well, so the check must have read the names and not
    // just noticed that something was wrong.
    EXPECT_NE(failures.find("malloc"), std::string::npos) << run.output;
  }
}

// A frame presented while Start has not yet returned belongs to the run that Start began, on the
// UI system's side and the drivers' alike.
TEST(Vekcheck, AModuleThatPresentsDuringStartPassesTheLifecycleChecks) {
  // The filter picks three checks. Two are looked up by name below; `queries-between-steps` is
  // judged through the exit code alone.
  const Outcome run = RunVekcheck(
      {"--filter", "^lifecycle[.](stop-detach-orders|queries-between-steps|start-while-started)$"},
      PRESENT_IN_START_PATH);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Status(run, "lifecycle.stop-detach-orders"), "passed") << run.output;
  EXPECT_EQ(Status(run, "lifecycle.start-while-started"), "passed") << run.output;
}

// A module that raises its own real-time limit and takes a real-time policy, in a process whose
// limits grant none; the system lets it raise the limit only with CAP_SYS_RESOURCE.
TEST(Vekcheck, AModuleThatTakesRealTimeBeyondItsLimitsFailsTheSchedulingCheck) {
  std::ifstream status("/proc/self/status");
  std::uint64_t effective = 0;
  for (std::string line; std::getline(status, line);) {
    // "CapEff:" is 7 characters long, and `stoull` skips the tab after it and reads the rest as a
    // hexadecimal mask. If the file cannot be read, the mask stays 0 and the test is skipped.
    if (line.starts_with("CapEff:")) effective = std::stoull(line.substr(7), nullptr, 16);
  }
  constexpr int kCapSysResource = 24;
  // The shift binds before the `&`, so this brings bit 24 down to the lowest place and tests it
  // there: a mask of 0x1000000 gives 1.
  if ((effective >> kCapSysResource & 1) == 0) {
    GTEST_SKIP() << "this process lacks CAP_SYS_RESOURCE, so the wrong module cannot raise its "
                    "RLIMIT_RTPRIO to show its fault";
  }
  const Outcome run = RunVekcheck({"--filter", "^threads[.]scheduling-within-limits$"},
                                  BROKEN_REAL_TIME_PATH);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(Failures(run, "threads.scheduling-within-limits")
                .find("SCHED_FIFO priority 1, where the limits grant no real-time policy"),
            std::string::npos)
      << run.output;
}

// A slow call is named as such when it returns, and one that does not return within its own
// limit ends the check there, rather than at the check's limit.
TEST(Vekcheck, ASlowCallFailsAndAHungOneEndsAtItsOwnLimit) {
  const std::string check = "lifecycle.start-without-surface";
  const Outcome slow = RunVekcheck({"--filter", "^" + check + "$"}, BROKEN_SLOW_STOP_PATH);
  EXPECT_EQ(slow.exit_code, 1) << slow.output;
  // The text stops after "3." so that any fraction fits. `Stop` comes back after some three
  // seconds, which is over the 2 s a call may take but short enough to be measured as a call that
  // returned.
  EXPECT_NE(Failures(slow, check).find("IModule::Stop() took 3."), std::string::npos)
      << slow.output;
  EXPECT_NE(Failures(slow, check).find("where a call into the module may take 2 s at most"),
            std::string::npos)
      << slow.output;
  // The same module serves as the hung one: with a limit of 1 s, its three-second `Stop` is still
  // running when the limit is reached. A limit above the length of that call would turn this back
  // into the slow case.
  const Outcome hung = RunVekcheck({"--filter", "^" + check + "$", "--call-timeout-s", "1"},
                                   BROKEN_SLOW_STOP_PATH);
  EXPECT_EQ(hung.exit_code, 1) << hung.output;
  EXPECT_NE(Failures(hung, check).find("IModule::Stop() had not returned after 1 s, the limit of "
                                       "each single call into the module"),
            std::string::npos)
      << hung.output;
  ASSERT_NE(Entry(hung, check), nullptr);
  EXPECT_EQ(Entry(hung, check)->at("error"), true);
}

TEST(Vekcheck, ACrashShowsTheTailOfTheChildsOutput) {
  const Outcome run = RunVekcheck(
      {"--filter", "^exports.enumerate-short-buffer$", "--junit", "/dev/null"}, BROKEN_CRASH_PATH);
  const nlohmann::json* entry = Entry(run, "exports.enumerate-short-buffer");
  // An entry for the crashed check shows that vekcheck itself outlived the crash and still wrote
  // its report.
  ASSERT_NE(entry, nullptr) << run.output;
  EXPECT_NE(run.output.find("killed by signal 11 (SIGSEGV)"), std::string::npos) << run.output;
  // In process, the same fault takes the whole run down: that is what the children are for.
  const Outcome in_process = RunVekcheck(
      {"--in-process", "--filter", "^exports.enumerate-(short|long)-buffer$"}, BROKEN_CRASH_PATH);
  // Only non-zero is asked for, as the number depends on how the shell passes on a death by
  // signal.
  EXPECT_NE(in_process.exit_code, 0);
  // The process died before it could write the report, so there was no file to read.
  EXPECT_FALSE(in_process.report.is_object());
}

TEST(Vekcheck, SelectsChecksByLevelFilterAndExclusion) {
  // Gives the names `--list` prints, in their order, taking each line up to its first space.
  // `args` is taken by value because the option is added to it. Standard error is part of the
  // output, so a stray warning would turn up as a name.
  const auto listed = [](std::vector<std::string> args) {
    args.push_back("--list");
    const Outcome run = RunVekcheck(args, VEKGPU_PATH);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::string> names;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
  };
  const auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The three lists show where a check comes in: `pacing.vblank-offset` is absent at level 1 and
  // present at 2, `lifecycle.random-sequences` is absent at 2 and present at 3.
  const auto level1 = listed({"--level", "1"});
  const auto level2 = listed({"--level", "2"});
  const auto level3 = listed({"--level", "3"});
  EXPECT_TRUE(has(level1, "exports.enumerate-short-buffer"));
  EXPECT_FALSE(has(level1, "pacing.vblank-offset"));
  EXPECT_TRUE(has(level2, "pacing.vblank-offset"));
  EXPECT_TRUE(has(level2, "threads.guest-registers-during-start-stop"));
  EXPECT_FALSE(has(level2, "lifecycle.random-sequences"));
  EXPECT_TRUE(has(level3, "lifecycle.random-sequences"));
  EXPECT_LT(level1.size(), level2.size());
  EXPECT_LT(level2.size(), level3.size());

  // The exclusion is searched for anywhere in a name, so "bad" takes out `settings.bad-texts`. The
  // remaining names are compared as a list, which pins their order too; a new `settings` check has
  // to be added here.
  const auto filtered = listed({"--level", "3", "--filter", "^settings\\.", "--exclude", "bad"});
  EXPECT_EQ(filtered, (std::vector<std::string>{"settings.keys-in-order", "settings.defaults",
                                                "settings.ranges", "settings.good-texts"}));
}

TEST(Vekcheck, RepeatsWithASeedForEachRound) {
  const Outcome run = RunVekcheck({"--seed", "41", "--repeat", "2", "--filter", "random-traffic",
                                   "--level", "3", "--in-process"},
                                  VEKGPU_PATH);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(run.report.is_object()) << run.output;
  // One check is selected and run in two rounds, which makes two entries. This has to hold before
  // entry 1 is indexed below.
  ASSERT_EQ(run.report["checks"].size(), 2u);
  EXPECT_EQ(run.report["checks"][0]["seed"], 41);
  // The seed goes up by one for each round: 41 for the first, 42 for the second.
  EXPECT_EQ(run.report["checks"][1]["seed"], 42);
  EXPECT_EQ(run.report["checks"][1]["repetition"], 2);
  EXPECT_NE(run.output.find("seed 41"), std::string::npos) << run.output;
  // Each child ran with its round's seed.
  EXPECT_EQ(run.report["checks"][0]["notes"][0], "2000000 random register operations, seed 41");
  EXPECT_EQ(run.report["checks"][1]["notes"][0], "2000000 random register operations, seed 42");
}

TEST(Vekcheck, AModuleThatCrashesAtUnloadFailsTheUnloadChecks) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs threads of its own, which the broken module would count as "
                  "a presentation thread";
#endif
  // The `exports` checks are run along to show that the module works until it is unloaded, so the
  // failures below come from the unloading.
  const Outcome run = RunVekcheck({"--filter", "^(unload|exports)\\."}, BROKEN_UNLOAD_CRASH_PATH);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(Status(run, "exports.module-interface-tables"), "passed") << run.output;
  // Unloaded by the check, and unloaded by the exit after a check that passed.
  EXPECT_NE(Failures(run, "unload.tears-down-started-module").find("killed by signal 11"),
            std::string::npos)
      << run.output;
  // Here the check had already passed and the crash came while its process was exiting. The
  // message has to tell that apart from a crash within the check.
  EXPECT_NE(Failures(run, "unload.exit-while-started")
                .find("the check passed, but then its process ended: killed by signal 11"),
            std::string::npos)
      << run.output;
}

TEST(Vekcheck, InProcessSkipsWhatJudgesItsOwnExit) {
  const Outcome run = RunVekcheck({"--in-process", "--filter", "^unload\\."}, VEKGPU_PATH);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Status(run, "unload.tears-down-started-module"), "passed") << run.output;
  // This check is judged by how its process ends, and in process that would be vekcheck itself.
  // Being skipped does not count as a failure, so the exit code stays 0.
  EXPECT_EQ(Status(run, "unload.exit-while-started"), "skipped") << run.output;
}

TEST(Vekcheck, WritesJUnitXml) {
  const fs::path xml = fs::temp_directory_path() / ("vekcheck_junit_" + std::to_string(getpid()));
  // Runs vekcheck and gives back the text of its JUnit file. The outcome is dropped, since only
  // the file matters here; if none was written, the text is empty and the searches below fail.
  // Removing the file lets the next call use the same path without finding old content.
  const auto junit = [&](const std::vector<std::string>& args, const char* module) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--junit", xml.string()});
    (void)RunVekcheck(all, module);
    std::ifstream in(xml);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(xml);
    return text;
  };
  // A crash is an error, with the child's last lines; each round carries its own seed.
  const std::string crashed =
      junit({"--filter", "^exports\\.(entry-points|enumerate-short-buffer)$", "--seed", "30",
             "--repeat", "2"},
            BROKEN_CRASH_PATH);
  // Two checks in two rounds make 4 tests. The crashing one crashes in both, which gives 2 errors
  // and no failures.
  EXPECT_NE(crashed.find(R"(<testsuite name="vekcheck" tests="4" failures="0" skipped="0" )"
                         R"(errors="2")"),
            std::string::npos)
      << crashed;
  EXPECT_NE(crashed.find(R"(<testcase classname="vekcheck.exports" name="entry-points")"),
            std::string::npos)
      << crashed;
  // The second round is marked "#2" and carries seed 30 + 1 = 31. The classes `[^"]*` and `[^<]*`
  // cannot cross the end of an attribute or element, so the seed, the error and the output must
  // all belong to this one test case.
  EXPECT_TRUE(std::regex_search(
      crashed, std::regex(R"(name="enumerate-short-buffer #2" time="[0-9.]+">\s*)"
                          R"(<properties><property name="seed" value="31"/></properties>\s*)"
                          R"(<error message="[^"]*SIGSEGV[^<]*</error>\s*)"
                          R"(<system-out>[^<]*vekcheck-broken: listing into a short buffer)")))
      << crashed;
  // A failed expectation stays a failure.
  const std::string failed =
      junit({"--filter", "^null-graphics[.]fixed-answers$"}, BROKEN_WRONG_ANSWER_PATH);
  EXPECT_NE(failed.find(R"(tests="1" failures="1" skipped="0" errors="0")"), std::string::npos)
      << failed;
  EXPECT_NE(failed.find(R"(<failure message="display 1280x720: register 0x0F01)"), std::string::npos) << failed;
}

TEST(Vekcheck, RefusesABadCommandLine) {
  // The larger seed is 2 to the power of 64, one more than 64 bits can hold. `random-sequences` is
  // a check of level 3, so without a `--level` it is not among those selected.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--level", "4"}, "--level"},
      {{"--filter", "("}, "is not a regex"},
      {{"--timeout-s", "0"}, "--timeout-s"},
      {{"--seed", "-5"}, "--seed"},
      {{"--seed", "18446744073709551616"}, "--seed"},
      // In this process a hanging check cannot be ended: no time limit to promise.
      {{"--in-process", "--timeout-s", "5"}, "--timeout-s"},
      {{"--in-process", "--call-timeout-s", "5"}, "--call-timeout-s"},
      // Report paths are looked at before any check runs.
      {{"--junit", "/nonexistent-folder/r.xml"}, "the folder '/nonexistent-folder' does not exist"},
      {{"--json", "/"}, "'/' is a folder"},
      {{"--junit", "/tmp/vekcheck_same.xml", "--json", "/tmp/../tmp/vekcheck_same.xml"},
       "name the same file"},
      // A selection of nothing is a typo, not a run that passed.
      {{"--filter", "^exports[.]no-such-check$"}, "selects no check"},
      {{"--exclude", "."}, "selects no check"},
      {{"--filter", "random-sequences", "--list"}, "selects no check"},
  };
  for (const auto& c : cases) {
    // Reads the first two arguments, so each row needs at least two.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const Outcome run = RunVekcheck(c.args, VEKGPU_PATH);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // Result lines start with a bracket, as in "[ passed  ]", so finding none shows that the
    // command line was refused before a check had run.
    EXPECT_EQ(run.output.find("[ "), std::string::npos) << run.output;
  }
}

TEST(Vekcheck, AFileThatIsNoModuleEndsTheRunWithOneMessage) {
  const fs::path bogus = fs::temp_directory_path() / ("vekcheck_bogus_" + std::to_string(getpid()));
  std::ofstream(bogus) << "not a module\n";
  const fs::path fifo = fs::temp_directory_path() / ("vekcheck_fifo_" + std::to_string(getpid()));
  // Without the FIFO its row would test a missing file instead, so the test stops here if it
  // cannot be made.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {bogus.string(), "cannot load module '" + bogus.string() + "'"},
      // Opened, it would wait for a writer for good.
      {fifo.string(), "cannot load module '" + fifo.string() + "': not a regular file"},
      {fs::temp_directory_path().string(), "not a regular file"},
      {NO_ENTRY_POINTS_PATH, "has none of the entry points VekCreateInterface"},
  };
  for (const auto& c : cases) {
    // Each path is tried with child processes and in process, as a module that cannot be loaded
    // must end the run the same way in both.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--in-process"}}) {
      SCOPED_TRACE(c.path + (args.empty() ? "" : " in process"));
      const Outcome run = RunVekcheck(args, c.path);
      EXPECT_EQ(run.exit_code, 2) << run.output;
      EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
      // One newline means one message: the fault is not repeated for each check, and no summary
      // follows.
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
  }
  fs::remove(bogus);
  fs::remove(fifo);
}

TEST(Vekcheck, SaysItsVersionAndEveryExitCode) {
  const Outcome version = RunVekcheck({"--version"}, VEKGPU_PATH);
  EXPECT_EQ(version.exit_code, 0) << version.output;
  // `regex_match` has to cover the whole output, so anything printed besides the version line
  // fails the test.
  EXPECT_TRUE(std::regex_match(version.output, std::regex("vekcheck [0-9]+([.][0-9]+)*\n")))
      << version.output;
  const Outcome help = RunVekcheck({"--help"}, VEKGPU_PATH);
  EXPECT_EQ(help.exit_code, 0) << help.output;
  for (const char* code : {"0 every check passed", "1 a check failed", "2 the run never started"}) {
    EXPECT_NE(help.output.find(code), std::string::npos) << code << "\n" << help.output;
  }
}

}  // namespace
