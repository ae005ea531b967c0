// The POSIX side of the host state, read from the system without changing it: sigaction and
// sigprocmask for the signals, /proc/self/status for the file mode mask, getrlimit, the locale
// query, and the floating-point control words by their instructions. CPU time from getrusage,
// memory from /proc/self/statm, thread policies from /proc/self/task and sched_getscheduler.
#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/format.h"
#include "tools/vekcheck/host_state.h"

namespace vek::vekcheck {
namespace {

void Add(HostState& state, std::string what, std::string value) {
  state.items.emplace_back(std::move(what), std::move(value));
}

#if defined(__x86_64__) || defined(__i386__)
// Decodes the control bits worth naming: 0x9FC0 has 0x8000 and 0x0040 set and gives both flag
// names, while its rounding field, bits 13 and 14, is 0 and stays unmentioned. 0x1F80 has none of
// them and is returned as the bare number.
std::string MxcsrText(unsigned value) {
  std::string text = Format("0x{:04X}", value);
  std::string flags;
  if ((value & 0x8000) != 0) flags += "flush-to-zero";
  if ((value & 0x0040) != 0) flags += std::string(flags.empty() ? "" : ", ") + "denormals-are-zero";
  if (((value >> 13) & 3) != 0) {
    flags += std::string(flags.empty() ? "" : ", ") + Format("rounding mode {}", (value >> 13) & 3);
  }
  return flags.empty() ? text : text + " (" + flags + ")";
}
#endif

std::string DispositionText(int signal) {
  struct sigaction action {};
  // With a null new action sigaction only reads. It refuses the signals the C library keeps for
  // itself, which then show as "?" in each capture and so never differ.
  if (sigaction(signal, nullptr, &action) != 0) return "?";
  std::string text;
  // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested before comparing with
  // SIG_DFL or SIG_IGN.
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) {
    text = "default";
  } else if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) {
    text = "ignored";
  } else {
    text = Format("handled at {}", reinterpret_cast<const void*>(action.sa_handler));
  }
  // The C library adds its own return trampoline's flag (SA_RESTORER) to every action it sets:
  // an action set back as it was differs from the first only by that.
  constexpr unsigned kRestorer = 0x04000000;
  // The remaining flags are part of the text, so the same handler set again with other flags still
  // counts as a change.
  return text + Format(", flags 0x{:X}", static_cast<unsigned>(action.sa_flags) & ~kRestorer);
}

std::string SignalName(int signal) {
  const char* const name = sigabbrev_np(signal);
  return name != nullptr ? Format("SIG{}", name) : Format("signal {}", signal);
}

std::string UmaskText() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The search starts at 6, just past "Umask:", so a line of that label, a tab and 0022 yields
    // "0022". umask(2) could not be asked without also setting a new mask.
    if (line.starts_with("Umask:")) return line.substr(line.find_first_not_of(" \t", 6));
  }
  return "?";
}

std::string LimitText(rlim_t value) {
  return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

}  // namespace

HostState CaptureHostState() {
  HostState state;
#if defined(__x86_64__) || defined(__i386__)
  unsigned mxcsr = 0;
  unsigned short x87 = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(x87));
  // Its low six bits are the exception flags, which any arithmetic may raise: not state.
  Add(state, "the calling thread's MXCSR", MxcsrText(mxcsr & ~0x3Fu));
  Add(state, "the calling thread's x87 control word", Format("0x{:04X}", x87));
#endif
  sigset_t mask;
  sigemptyset(&mask);
  // With a null new set the first argument is ignored and the current mask is only read.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::string blocked;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) blocked += (blocked.empty() ? "" : " ") + SignalName(signal);
  }
  Add(state, "the calling thread's signal mask", blocked.empty() ? "empty" : blocked);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    // The system lets no process change these two dispositions, so they hold nothing to compare.
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    Add(state, "the disposition of " + SignalName(signal), DispositionText(signal));
  }
  Add(state, "the file mode mask", UmaskText());
  char cwd[4096];
  Add(state, "the working directory", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  // A null locale name queries the current locale without setting one.
  const char* const locale = std::setlocale(LC_ALL, nullptr);
  Add(state, "the locale", locale != nullptr ? locale : "?");
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit limit{};
    if (getrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) continue;
    Add(state, Format("resource limit {}", resource),
        Format("{} soft, {} hard", LimitText(limit.rlim_cur), LimitText(limit.rlim_max)));
  }
  return state;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ProcessMemory CurrentProcessMemory() {
  ProcessMemory memory;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  // The first two fields are the total and resident sizes in pages: 1000 pages of 4096 bytes
  // become 4096000. If either cannot be read, both results stay zero.
  if (statm >> pages >> resident) {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    memory.mapped = pages * page;
    memory.resident = resident * page;
  }
  return memory;
}

std::vector<std::string> RealTimeThreads() {
  std::vector<std::string> found;
  DIR* const tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  for (const dirent* entry; (entry = readdir(tasks)) != nullptr;) {
    // "." and ".." convert to 0 and are skipped; the other entries are thread ids.
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const int policy = sched_getscheduler(tid);
    if (policy < 0) continue;  // ended meanwhile
    // The kernel may return the reset-on-fork flag combined with the policy; left in, it would
    // make a SCHED_FIFO thread fail the comparison below.
    const int base = policy & ~SCHED_RESET_ON_FORK;
    if (base != SCHED_FIFO && base != SCHED_RR && base != 6 /* SCHED_DEADLINE */) continue;
    sched_param param{};
    // A thread that ends after the policy was read leaves the priority at 0 and the name empty,
    // and is still listed.
    sched_getparam(tid, &param);
    std::string name;
    std::ifstream(Format("/proc/self/task/{}/comm", tid)) >> name;
    found.push_back(Format("thread {} ({}): {} priority {}", tid, name,
                           base == SCHED_FIFO ? "SCHED_FIFO"
                           : base == SCHED_RR ? "SCHED_RR"
                                              : "SCHED_DEADLINE",
                           param.sched_priority));
  }
  closedir(tasks);
  return found;
}

// Works in three steps and returns at the first that fails; whatever was given up before that
// stays given up.
std::optional<std::string> GiveUpRealTime() {
  const rlimit none{0, 0};
  // The hard limit goes to 0 as well, since a process may raise its soft limit again as far as the
  // hard one.
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) {
    return Format("RLIMIT_RTPRIO cannot be set to 0: {}", strerror(errno));
  }
  // CAP_SYS_NICE out of the effective, permitted and inheritable sets, for good.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface splits each set of 64 capabilities into two 32-bit words, hence two
  // elements.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) {
    return Format("the capabilities cannot be read: {}", strerror(errno));
  }
  // CAP_SYS_NICE is 23, so it is bit 23 of element 0. The sets are read first and written back
  // whole, which keeps the other capabilities as they were.
  const unsigned bit = 1u << (CAP_SYS_NICE % 32);
  data[CAP_SYS_NICE / 32].effective &= ~bit;
  data[CAP_SYS_NICE / 32].permitted &= ~bit;
  data[CAP_SYS_NICE / 32].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) {
    return Format("CAP_SYS_NICE cannot be given up: {}", strerror(errno));
  }
  // A bus address nothing listens on: RealtimeKit cannot be asked.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vekcheck-no-system-bus", 1);
  return std::nullopt;
}

}  // namespace vek::vekcheck
