// The presentation thread's scheduling weight: what it asks for under which limits, the line it
// logs, and on a real presentation thread, in a child process that drops to an unprivileged user,
// the nice value and slice it comes out with. RealtimeKit itself is realtime_kit_test.sh's.
#include "graphics/thread_weight.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "graphics/paced_wait.h"
#include "graphics/realtime_kit.h"

#if defined(__linux__)
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_bus.h"
#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/sched_attr.h"
#include "graphics_test_support.h"
#include "hostsim/scripted_driver.h"
#endif

namespace vek::gpu::detail {
namespace {

constexpr std::optional<std::uint64_t> kUnlimited = std::nullopt;
constexpr const char* kNoBus = "unix:path=/nonexistent/vekgpu-test-bus";
#if defined(__linux__)
// The buses serve from processes of their own: the children these tests fork start threads.
constexpr testing::FakeBus::Where kOwnProcess = testing::FakeBus::Where::kProcess;
#endif

TEST(ThreadWeightTest, LowestNiceAllowedIsTwentyLessTheLimitWithinTheKernelsRange) {
  const struct {
    std::optional<std::uint64_t> limit;
    int lowest;
  } cases[] = {
      {kUnlimited, -20}, {0, 20}, {1, 19}, {20, 0}, {30, -10}, {40, -20}, {1000, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "unlimited");
    EXPECT_EQ(LowestNiceAllowed(c.limit), c.lowest);
  }
}

TEST(ThreadWeightTest, PlanTakesTheOwnLimitsFirstThenTheCapabilityThenRealtimeKit) {
  const struct {
    const char* name;
    int current;
    std::optional<std::uint64_t> limit;
    bool capability;
    WeightPlan plan;
  } cases[] = {
      {"unlimited", 0, kUnlimited, false, WeightPlan::kOwnLimit},
      {"limit exactly -10", 0, 30, false, WeightPlan::kOwnLimit},
      {"limit exactly -10, capability too", 0, 30, true, WeightPlan::kOwnLimit},
      {"limit one short", 0, 29, false, WeightPlan::kAskRealtimeKit},
      {"limit one short, capability", 0, 29, true, WeightPlan::kOwnCapability},
      {"no limit, capability", 0, 0, true, WeightPlan::kOwnCapability},
      {"nothing", 0, 0, false, WeightPlan::kAskRealtimeKit},
      {"from a raised nice value", 5, 30, false, WeightPlan::kOwnLimit},
      {"at the value already", -10, 0, false, WeightPlan::kKeep},
      {"below it already", -15, 0, false, WeightPlan::kKeep},
      {"one above it", -9, 0, false, WeightPlan::kAskRealtimeKit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanThreadWeight(-10, c.current, c.limit, c.capability), c.plan);
  }
}

TEST(ThreadWeightTest, TheLoggedLineSaysWhoGrantedItOrWhatRefusedIt) {
  const struct {
    ThreadWeight weight;
    const char* line;
  } cases[] = {
      {{WeightSource::kRealtimeKit, -10, ""}, "presentation thread: nice -10 (RealtimeKit)"},
      {{WeightSource::kLimit, -10, ""}, "presentation thread: nice -10 (RLIMIT_NICE)"},
      {{WeightSource::kCapability, -10, ""}, "presentation thread: nice -10 (CAP_SYS_NICE)"},
      {{WeightSource::kAlready, -12, ""}, "presentation thread: nice -12 already"},
      {{WeightSource::kNone, 0, "why"},
       "presentation thread: nice 0 kept, a lower one refused: why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DescribeThreadWeight(c.weight), c.line);
  }
}

// At the limit's edge: a limit that allows the thread's own value allows no lower one.
TEST(ThreadWeightTest, OwnRefusalSaysHowLowTheLimitReaches) {
  const struct {
    std::optional<std::uint64_t> limit;
    int current;
    const char* said;
  } cases[] = {
      {0, 0, "RLIMIT_NICE allows no lower nice value"},
      {20, 0, "RLIMIT_NICE allows no lower nice value"},
      {21, 0, "RLIMIT_NICE allows nice -1 at the lowest"},
      {29, 0, "RLIMIT_NICE allows nice -9 at the lowest"},
      {15, 5, "RLIMIT_NICE allows no lower nice value"},
      {16, 5, "RLIMIT_NICE allows nice 4 at the lowest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(DescribeOwnNiceRefusal(LowestNiceAllowed(c.limit), c.current),
              std::string(c.said) + " and there is no CAP_SYS_NICE");
  }
}

#if defined(__linux__)
// What a child process saw of its presentation thread, through a pipe.
struct ChildReport {
  enum Status : int { kSeen, kUnmet, kFailed } status = kFailed;
  int nice = 0;
  std::int64_t runtime = -1;
  char said[512] = {};  // the module's line about the weight, or why the child could not run
  int lines = 0;        // lines about the weight, of every presentation thread the child started
  std::int64_t detach_ms = -1;  // how long the last DetachDriver took
  int policy = -1;              // the presentation thread's
  std::uint32_t priority = 0;
  bool reset_on_fork = false;
  std::int64_t rttime_soft = -2, rttime_hard = -2;  // RLIMIT_RTTIME afterwards; -1: unlimited
};

// How the child sets itself up before it starts a graphics system.
struct ChildSetup {
  bool drop_to_nobody = true;
  std::optional<rlim_t> nice_limit;  // RLIMIT_NICE, soft and hard
  int nice = 0;                      // the main thread's (and so the new threads') nice value
  // The system bus; by default one that is not there, so that the refusal is the same everywhere.
  std::string bus = "unix:path=/nonexistent/vekgpu-test-bus";
  int threads = 1;  // presentation threads started one after the other
  bool detach_at_once = false;  // the last thread is stopped as it starts, before any present
  const char* mode = "nice";    // VEKGPU_PRESENT_SCHEDULING
};

void Say(ChildReport& report, const std::string& text) {
  std::snprintf(report.said, sizeof report.said, "%s", text.c_str());
}

// [child] Sets up, attaches a scripted driver and reads the presentation thread's scheduling from
// inside its present hook.
ChildReport RunChild(const ChildSetup& setup) {
  ChildReport report;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", setup.bus.c_str(), 1);
  setenv(kScheduleVariable, setup.mode, 1);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), setup.nice) != 0) {
    report.status = ChildReport::kUnmet;
    Say(report, "no CAP_SYS_NICE to set the nice value to start from");
    return report;
  }
  if (!setup.drop_to_nobody) {
    // The row of the capability: without it, unmet. Raising a nice value again is always allowed.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, setup.nice - 1) != 0) {
      report.status = ChildReport::kUnmet;
      Say(report, "no CAP_SYS_NICE");
      return report;
    }
    (void)setpriority(PRIO_PROCESS, tid, setup.nice);
  }
  if (setup.nice_limit) {
    const rlimit limit{*setup.nice_limit, *setup.nice_limit};
    if (setrlimit(RLIMIT_NICE, &limit) != 0) {
      report.status = ChildReport::kUnmet;
      Say(report, "RLIMIT_NICE cannot be raised here (no CAP_SYS_RESOURCE)");
      return report;
    }
  }
  if (setup.drop_to_nobody) {
    const passwd* const nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr || setgroups(0, nullptr) != 0 ||
        setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
      report.status = ChildReport::kUnmet;
      Say(report, "cannot drop to user nobody (not root)");
      return report;
    }
  }
  testing::LogCapture log;
  for (int started = 1; started <= setup.threads; ++started) {
    hostsim::ScriptedDriver driver;
    GraphicsSystem system;
    std::atomic<bool> seen{false};
    system.SetPresentHook([&](IDriverPresentation&) {
      if (seen.load()) return;
      report.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      SchedAttr attr{};
      if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0u) == 0) {
        report.runtime = static_cast<std::int64_t>(attr.sched_runtime);
        report.policy = static_cast<int>(attr.sched_policy);
        report.priority = attr.sched_priority;
        report.reset_on_fork = (attr.sched_flags & 1) != 0;
      }
      seen.store(true);
    });
    if (!system.AttachDriver(&driver)) {
      Say(report, "attach failed");
      return report;
    }
    const bool last = started == setup.threads;
    const bool presented =
        (last && setup.detach_at_once) ||
        driver.WaitForCount(hostsim::DriverCall::kPresent, 2, testing::kLongWait);
    const std::int64_t detach_begin = SteadyNow();
    system.DetachDriver();
    report.detach_ms = (SteadyNow() - detach_begin) / 1'000'000;
    if (!presented || (!seen.load() && !(last && setup.detach_at_once))) {
      Say(report, "no present");
      return report;
    }
  }
  rlimit rttime{};
  if (getrlimit(RLIMIT_RTTIME, &rttime) == 0) {
    const auto value = [](rlim_t l) { return l == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(l); };
    report.rttime_soft = value(rttime.rlim_cur);
    report.rttime_hard = value(rttime.rlim_max);
  }
  for (const hostsim::LogRecord& record : log.sink().Records()) {
    if (record.text.starts_with("presentation thread:")) {
      Say(report, record.text);
      ++report.lines;
    }
  }
  report.status = ChildReport::kSeen;
  return report;
}

ChildReport InChild(const ChildSetup& setup) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const ChildReport report = RunChild(setup);
    const bool written = write(pipe_ends[1], &report, sizeof report) == sizeof report;
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  ChildReport report;
  if (child < 0 || read(pipe_ends[0], &report, sizeof report) != sizeof report) {
    report = ChildReport{};
    Say(report, "the child reported nothing");
  }
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return report;
}

// The slice goes with the weight: the 100 us custom slice only where no lower nice value came.
void ExpectSliceFor(const ChildReport& report, bool weighted) {
  if (!testing::KernelHasCustomSlices()) return;
  if (weighted) {
    EXPECT_NE(report.runtime, 100'000) << "the short slice stayed beside the weight";
  } else {
    EXPECT_EQ(report.runtime, 100'000);
  }
}

struct WeightCase {
  const char* name;
  ChildSetup setup;
  int nice;
  const char* said;  // the start of the logged line
};

// Runs each case in a child. A case whose set-up this machine cannot make (dropping to user nobody
// needs root, lowering a nice value CAP_SYS_NICE, raising RLIMIT_NICE's hard limit
// CAP_SYS_RESOURCE, which a container may lack) is left out, and the test then reports a skip
// after checking the rest.
template <std::size_t N>
void RunCases(const WeightCase (&cases)[N]) {
  std::string not_run;
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildReport report = InChild(c.setup);
    if (report.status == ChildReport::kUnmet) {
      not_run += std::string(c.name) + ": " + report.said + "; ";
      continue;
    }
    ASSERT_EQ(report.status, ChildReport::kSeen) << report.said;
    EXPECT_EQ(report.nice, c.nice);
    EXPECT_TRUE(std::string(report.said).starts_with(c.said)) << report.said;
    // Once per process, however many presentation threads it starts.
    EXPECT_EQ(report.lines, 1);
    ExpectSliceFor(report, c.nice != 0);
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run here: " << not_run;
}

TEST(ThreadWeightSystemTest, CapabilityGrantsTheWeightAndNoLimitRefusesIt) {
  const WeightCase cases[] = {
      {"root, CAP_SYS_NICE, RLIMIT_NICE 0",
       {false, 0, 0},
       kPresentationNice,
       "presentation thread: nice -10 (CAP_SYS_NICE)"},
      {"nobody, RLIMIT_NICE 0, no bus",
       {true, 0, 0},
       0,
       "presentation thread: nice 0 kept, a lower one refused: RLIMIT_NICE allows no lower nice "
       "value and there is no CAP_SYS_NICE; RealtimeKit: no system bus"},
      {"nobody, nice -12 already", {true, 0, -12}, -12, "presentation thread: nice -12 already"},
      {"root, CAP_SYS_NICE, three threads",
       {false, 0, 0, kNoBus, 3},
       kPresentationNice,
       "presentation thread: nice -10 (CAP_SYS_NICE)"},
  };
  RunCases(cases);
}

// RLIMIT_NICE alone, as limits.conf sets it.
TEST(ThreadWeightSystemTest, RlimitNiceGrantsTheWeightOnlyWhole) {
  const WeightCase cases[] = {
      {"nobody, RLIMIT_NICE 30",
       {true, 30, 0},
       kPresentationNice,
       "presentation thread: nice -10 (RLIMIT_NICE)"},
      {"nobody, RLIMIT_NICE 29: -9 is not enough",
       {true, 29, 0},
       0,
       "presentation thread: nice 0 kept, a lower one refused: RLIMIT_NICE allows nice -9 at the "
       "lowest and there is no CAP_SYS_NICE; RealtimeKit: no system bus"},
  };
  RunCases(cases);
}

// RealtimeKit as the presentation thread meets it, on buses of the test's own: its word is taken
// only where the thread's nice value did change, and a bus that never answers costs one bound and
// leaves the thread presenting.
TEST(ThreadWeightSystemTest, RealtimeKitIsBelievedOnlyWhereTheNiceValueChanged) {
  using testing::FakeBus;
  const auto refuse = [] {
    FakeBus::Response response;
    response.error = true;
    response.error_name = "org.freedesktop.DBus.Error.NotSupported";
    return response;
  };
  FakeBus honest(FakeBus::Mode::kService, [&](const bus::Message& call) {
    if (call.member != "MakeThreadHighPriority" || call.integers.size() != 2) return refuse();
    const bool set = setpriority(PRIO_PROCESS, static_cast<id_t>(call.integers[0]),
                                 static_cast<int>(call.integers[1])) == 0;
    return set ? FakeBus::Response{} : refuse();
  }, kOwnProcess);
  FakeBus lying(FakeBus::Mode::kService, [&](const bus::Message& call) {
    return call.member == "MakeThreadHighPriority" ? FakeBus::Response{} : refuse();
  }, kOwnProcess);
  FakeBus silent(FakeBus::Mode::kSilentAfterAuth, {}, kOwnProcess);
  ASSERT_TRUE(honest.Ready() && lying.Ready() && silent.Ready());
  const std::string own =
      "presentation thread: nice 0 kept, a lower one refused: RLIMIT_NICE allows no lower nice "
      "value and there is no CAP_SYS_NICE; RealtimeKit: ";
  const std::string lied = own + "it answered yes, and the nice value is 0";
  const std::string unanswered = own + "no answer to Hello within 1000 ms";
  const WeightCase cases[] = {
      {"nobody, RealtimeKit acts",
       {true, 0, 0, honest.Address()},
       kPresentationNice,
       "presentation thread: nice -10 (RealtimeKit)"},
      {"nobody, RealtimeKit answers without acting",
       {true, 0, 0, lying.Address()},
       0,
       lied.c_str()},
      {"nobody, a bus that stays silent after the authentication",
       {true, 0, 0, silent.Address()},
       0,
       unanswered.c_str()},
  };
  RunCases(cases);
}

// Real-time through RealtimeKit, as an unprivileged process gets it: the process's real-time CPU
// time lowered to what the service requires, SCHED_RR at the lowest priority with
// SCHED_RESET_ON_FORK; a service that answers without acting leaves the weight to be asked for.
TEST(ThreadWeightSystemTest, RealtimeKitRealTimeIsReadBackAndTheCpuTimeLimitLowered) {
  using testing::FakeBus;
  const auto refuse = [] {
    FakeBus::Response response;
    response.error = true;
    response.error_name = "org.freedesktop.DBus.Error.NotSupported";
    return response;
  };
  // As RealtimeKit does it: SCHED_RR with SCHED_RESET_ON_FORK, for a thread id it is given.
  FakeBus honest(FakeBus::Mode::kService, [&](const bus::Message& call) {
    if (call.member != "MakeThreadRealtime" || call.integers.size() != 2) return refuse();
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_RR;
    attr.sched_flags = 1;
    attr.sched_priority = static_cast<std::uint32_t>(call.integers[1]);
    const bool set =
        syscall(SYS_sched_setattr, static_cast<pid_t>(call.integers[0]), &attr, 0u) == 0;
    return set ? FakeBus::Response{} : refuse();
  }, kOwnProcess);
  FakeBus lying(FakeBus::Mode::kService, [&](const bus::Message& call) {
    return call.member.starts_with("MakeThread") ? FakeBus::Response{} : refuse();
  }, kOwnProcess);
  ASSERT_TRUE(honest.Ready() && lying.Ready());
  const struct {
    const char* name;
    FakeBus& bus;
    int policy;
    const char* said;
  } cases[] = {
      {"RealtimeKit acts", honest, SCHED_RR, "presentation thread: real-time SCHED_RR 1 (RealtimeKit)"},
      {"RealtimeKit answers without acting", lying, SCHED_OTHER,
       "presentation thread: nice 0 kept, a lower one refused: RLIMIT_NICE allows no lower nice "
       "value and there is no CAP_SYS_NICE; RealtimeKit: it answered yes, and the nice value is "
       "0; real-time refused: RLIMIT_RTPRIO allows none and there is no CAP_SYS_NICE; "
       "RealtimeKit: it answered yes for the guard, and the thread's policy is SCHED_OTHER 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSetup setup;
    setup.nice_limit = 0;
    setup.bus = c.bus.Address();
    setup.mode = "realtime";
    const ChildReport report = InChild(setup);
    if (report.status == ChildReport::kUnmet) GTEST_SKIP() << report.said;
    ASSERT_EQ(report.status, ChildReport::kSeen) << report.said;
    EXPECT_EQ(std::string(report.said), c.said);
    EXPECT_EQ(report.policy, c.policy);
    if (c.policy == SCHED_RR) {
      EXPECT_EQ(report.priority, kRealtimePriority);
      EXPECT_TRUE(report.reset_on_fork);
    }
    // Lowered before the request, whatever came of it.
    EXPECT_EQ(report.rttime_soft, FakeBus::kRtTimeUSecMax);
    EXPECT_EQ(report.rttime_hard, FakeBus::kRtTimeUSecMax);
  }
}

// A stop requested while the presentation thread waits for the bus is seen within a slice of
// that wait, not at the end of its bound.
TEST(ThreadWeightSystemTest, StopDuringTheBusExchangeIsSeenSoon) {
  testing::FakeBus silent(testing::FakeBus::Mode::kSilentSocket, {}, kOwnProcess);
  ASSERT_TRUE(silent.Ready());
  ChildSetup setup;
  setup.nice_limit = 0;
  setup.bus = silent.Address();
  setup.detach_at_once = true;
  const ChildReport report = InChild(setup);
  if (report.status == ChildReport::kUnmet) GTEST_SKIP() << report.said;
  ASSERT_EQ(report.status, ChildReport::kSeen) << report.said;
  EXPECT_GE(report.detach_ms, 0);
  EXPECT_LT(report.detach_ms, kBusStepTimeoutNs / 2 / 1'000'000);
}
#endif

}  // namespace
}  // namespace vek::gpu::detail
