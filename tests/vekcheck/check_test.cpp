// How a check's end is told: an exception out of a call into the module is named as that call's,
// the check's own exception as the check's, and only a failed expectation is not an error; which
// loaded file a crash report names; and what the scheduling check stands on.
#include "tools/vekcheck/check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/vekcheck/crash_report.h"
#include "tools/vekcheck/runner.h"

namespace vek::vekcheck {
namespace {

// Runs small checks that each fail in a different way and compares the status, the error flag and
// the one recorded failure text. All of them count as failed; the flag separates an exception from
// an expectation that was not met.
TEST(CheckEnd, NamesWhereAnExceptionCameFrom) {
  const struct {
    const char* what;
    void (*run)(CheckContext&);
    const char* failure;
    bool error;
  } cases[] = {
      {"out of a call",
       [](CheckContext& ctx) {
         // Two steps are open when the exception leaves, and the expected text names the inner
         // one, the call actually under way.
         const Step outer(ctx, "IModule::Start()");
         const Step inner(ctx, "VekCreateInterface(\"x\", 1)");
         throw std::out_of_range("no x");
       },
       "VekCreateInterface(\"x\", 1) let a C++ exception out: std::out_of_range: no x", true},
      {"the check's own",
       [](CheckContext& ctx) {
         { const Step call(ctx, "IModule::Stop()"); }
         // The step above closed with its scope, so no call is open and the exception belongs to
         // the check.
         throw std::runtime_error("vekcheck's fault");
       },
       "the check threw std::runtime_error: vekcheck's fault", true},
      {"the check's own, after it caught the module's",
       [](CheckContext& ctx) {
         // The exception unwinds this step but is caught inside the check. What was noted about
         // that call must not stick to the later throw, which happens outside any step.
         try {
           const Step call(ctx, "IModule::Attach(host)");
           throw std::logic_error("caught");
         } catch (const std::logic_error&) {
         }
         { const Step call(ctx, "IModule::Detach()"); }
         throw std::runtime_error("later");
       },
       "the check threw std::runtime_error: later", true},
      {"not a std::exception", [](CheckContext&) { throw 7; }, "the check threw int", true},
      {"a failed expectation",
       [](CheckContext& ctx) {
         const Step call(ctx, "VekBuildIdentity()");
         // A step is open here too, yet the failure is the bare message: naming the call is for
         // exceptions only.
         ctx.Require(false, "no identity");
       },
       "no identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Check check{.name = "test.case", .what = c.what, .run = c.run};
    std::ostringstream echo;
    const CheckResult result = RunInProcess(check, "module", 1, 1, &echo);
    EXPECT_EQ(result.status, Status::kFailed);
    EXPECT_EQ(result.error, c.error);
    // Stops this test on a mismatch, because the next line indexes the first failure.
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0], c.failure);
    // Each step's start and return went out as they came, and the failure with them.
    const std::string lines = echo.str();
    // Searches instead of comparing the whole echo, since the cases with steps print step lines as
    // well.
    EXPECT_NE(lines.find(std::string(kFailLine) + c.failure + "\n"), std::string::npos) << lines;
  }
}

TEST(CheckEnd, EchoesEveryStepWithItsReturn) {
  const Check check{.name = "test.steps", .what = "steps", .run = [](CheckContext& ctx) {
                      // Stays open to the end of the lambda, so its return is echoed last, after
                      // the note.
                      const Step outer(ctx, "a");
                      { const Step inner(ctx, "b"); }
                      ctx.Note("seen");
                    }};
  std::ostringstream echo;
  const CheckResult result = RunInProcess(check, "module", 1, 1, &echo);
  EXPECT_EQ(result.status, Status::kPassed);
  // The end lines carry no name; nesting pairs them. The first closes "b" before the note, the
  // second closes "a" after it.
  EXPECT_EQ(echo.str(), std::string(kStepLine) + "a\n" + std::string(kStepLine) + "b\n" +
                            std::string(kStepEndLine) + "\n" + std::string(kNoteLine) + "seen\n" +
                            std::string(kStepEndLine) + "\n");
}

}  // namespace
}  // namespace vek::vekcheck

namespace vek::vekcheck::detail {
namespace {

// A fault is named by the range that holds it, its first byte included and its end not; of two
// ranges at one place (a file loaded again where another was), the later.
TEST(CrashReport, FindsTheRangeThatHoldsAnAddress) {
  KeepCodeRange(0x10000, 0x20000, "/lib/first.so");
  KeepCodeRange(0x30000, 0x38000, "C:\\mods\\second.dll");
  KeepCodeRange(0x10000, 0x18000, "/lib/again.so");
  const struct {
    std::uintptr_t address;
    const char* name;  // null: none
  } cases[] = {
      {0x10000, "again.so"}, {0x17FFF, "again.so"}, {0x18000, "first.so"},
      {0x1FFFF, "first.so"}, {0x20000, nullptr},    {0x0FFFF, nullptr},
      {0x30000, "second.dll"}, {0x37FFF, "second.dll"}, {0x38000, nullptr},
  };
  for (const auto& c : cases) {
    const CodeRange* const range = FindCodeRange(c.address);
    if (c.name == nullptr) {
      EXPECT_EQ(range, nullptr) << std::hex << c.address;
    } else {
      ASSERT_NE(range, nullptr) << std::hex << c.address;
      EXPECT_STREQ(range->name.data(), c.name) << std::hex << c.address;
    }
  }
}

}  // namespace
}  // namespace vek::vekcheck::detail

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tools/vekcheck/host_state.h"

namespace vek::vekcheck {
namespace {

// What the scheduling check stands on, in a child process since it changes it for good: a thread
// made real-time is seen, where the system lets this process make one; and once the grants are
// given up, no thread can be made real-time.
TEST(RealTime, ThreadsAreSeenAndTheGrantsGiveUpForGood) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto try_real_time = [](bool* made, bool* seen) {
      std::thread thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        *made = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (*made) {
          for (const std::string& line : RealTimeThreads()) {
            *seen |= line.find("SCHED_FIFO priority 1") != std::string::npos;
          }
        }
      });
      thread.join();
    };
    bool made = false, seen = false;
    try_real_time(&made, &seen);
    if (made && !seen) _exit(1);
    if (GiveUpRealTime()) _exit(2);
    made = seen = false;
    try_real_time(&made, &seen);
    if (made) _exit(3);
    if (!RealTimeThreads().empty()) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: a real-time thread not seen; 2: the grants not given up; 3 and 4: real time after that.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vek::vekcheck
#endif

#if defined(__linux__)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>

namespace vek::vekcheck {
namespace {

struct sigaction g_saved_action {};

// Each item of the host state a call may change is told apart, by what it is, and changed back
// it is the same again. Each case changes one thing and gives it back.
TEST(HostStateTest, TellsEachChangeByName) {
  const struct {
    const char* names;  // in the change's line
    void (*change)();
    void (*restore)();
  } cases[] = {
      {"the calling thread's MXCSR, 0x1F80 before and 0x9F80 (flush-to-zero) after",
       [] {
         unsigned value = 0x9F80;
         asm volatile("ldmxcsr %0" : : "m"(value));
       },
       [] {
         unsigned value = 0x1F80;
         asm volatile("ldmxcsr %0" : : "m"(value));
       }},
      {"the calling thread's x87 control word",
       [] {
         unsigned short value = 0x027F;
         asm volatile("fldcw %0" : : "m"(value));
       },
       [] {
         unsigned short value = 0x037F;
         asm volatile("fldcw %0" : : "m"(value));
       }},
      {"the calling thread's signal mask, empty before and SIGUSR1 after",
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR1);
         pthread_sigmask(SIG_BLOCK, &set, nullptr);
       },
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR1);
         pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
       }},
      {"the disposition of SIGPIPE, default",
       [] {
         struct sigaction ignore {};
         ignore.sa_handler = SIG_IGN;
         sigaction(SIGPIPE, &ignore, &g_saved_action);
       },
       [] { sigaction(SIGPIPE, &g_saved_action, nullptr); }},
      {"the file mode mask", [] { umask(umask(0) ^ 077); }, [] { umask(umask(0) ^ 077); }},
      {"the working directory", [] { (void)!chdir("/"); },
       [] { std::filesystem::current_path(std::filesystem::temp_directory_path()); }},
      {"the locale, C before and C.UTF-8 after", [] { std::setlocale(LC_ALL, "C.UTF-8"); },
       [] { std::setlocale(LC_ALL, "C"); }},
      {"resource limit 4",  // RLIMIT_CORE
       [] {
         rlimit limit{};
         getrlimit(RLIMIT_CORE, &limit);
         limit.rlim_cur = limit.rlim_cur == 0 ? 1 : 0;
         setrlimit(RLIMIT_CORE, &limit);
       },
       [] {
         rlimit limit{};
         getrlimit(RLIMIT_CORE, &limit);
         limit.rlim_cur = limit.rlim_cur == 1 ? 0 : limit.rlim_max;
         setrlimit(RLIMIT_CORE, &limit);
       }},
  };
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::setlocale(LC_ALL, "C");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    const HostState before = CaptureHostState();
    c.change();
    const std::vector<std::string> changes = HostStateChanges(before, CaptureHostState());
    c.restore();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].find(c.names), std::string::npos) << changes[0];
    EXPECT_TRUE(HostStateChanges(before, CaptureHostState()).empty());
  }
  // Arithmetic raises MXCSR's exception flags, which are no state of the host's.
  const HostState before = CaptureHostState();
  volatile float third = 1.0f;
  third = third / 3.0f;
  EXPECT_TRUE(HostStateChanges(before, CaptureHostState()).empty());
}

}  // namespace
}  // namespace vek::vekcheck
#endif
