// The POSIX side of the crash report: a handler of SIGSEGV, SIGBUS, SIGILL and SIGFPE on an
// alternate stack, which finds the faulting instruction among the noted files' loaded segments,
// writes one line with write(2) and lets the default action end the process.
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "tools/vekcheck/crash_report.h"

namespace vek::vekcheck {
namespace {

std::atomic<long> g_check_thread{0};      // the check thread's id, written once at install
alignas(16) char g_alt_stack[64 * 1024];  // the check thread's, for a fault of stack overflow

// A line built without allocating, as a signal handler must.
struct Line {
  char text[512];
  std::size_t size = 0;
  void Add(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text - 1 - size);
    std::memcpy(text + size, part.data(), n);
    size += n;
  }
  void AddHex(std::uintptr_t value) {
    char digits[2 + 16];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    Add("0x");
    while (n > 0) Add(std::string_view(&digits[--n], 1));
  }
  void AddNumber(int value) {
    char digits[12];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) Add(std::string_view(&digits[--n], 1));
  }
};

std::uintptr_t FaultingInstruction(void* context) {
  const auto* const uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// [the faulting thread]
void OnFault(int signal, siginfo_t* info, void* context) {
  const std::uintptr_t pc = FaultingInstruction(context);
  Line line;
  line.Add("signal ");
  line.AddNumber(signal);
  line.Add(" at ");
  line.AddHex(pc);
  const detail::CodeRange* const range = detail::FindCodeRange(pc);
  const bool found = range != nullptr;
  if (found) {
    line.Add(": the module's code was running (");
    line.Add(range->name.data());
    line.Add("+");
    line.AddHex(pc - range->begin);
    line.Add(")");
    // Fetching the instruction itself faulted: nothing is mapped there any more.
    if (signal == SIGSEGV && info->si_code == SEGV_MAPERR &&
        reinterpret_cast<std::uintptr_t>(info->si_addr) == pc) {
      line.Add(" after the module was unloaded");
    }
  }
  if (!found) line.Add(", outside the module's code");
  const long thread = syscall(SYS_gettid);
  line.Add(thread == g_check_thread.load(std::memory_order_relaxed)
               ? ", on the check's thread"
               : ", on a thread other than the check's");
  line.Add("\n");
  std::string_view prefix = kCrashLine;
  // One write for the whole line, so that other threads' output does not split it.
  Line whole;
  whole.Add(prefix);
  whole.Add(std::string_view(line.text, line.size));
  (void)!write(STDOUT_FILENO, whole.text, whole.size);
  // The default action from here: a fault repeats when the instruction runs again, a signal sent
  // by a process is sent once more.
  ::signal(signal, SIG_DFL);
  if (info->si_code <= 0) raise(signal);
}

struct Search {
  std::uintptr_t inside = 0;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

int FindSegments(dl_phdr_info* object, std::size_t, void* data) {
  auto* const search = static_cast<Search*>(data);
  std::uintptr_t begin = UINTPTR_MAX, end = 0;
  bool holds = false;
  for (int i = 0; i < object->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t from = object->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t to = from + segment.p_memsz;
    begin = std::min(begin, from);
    end = std::max(end, to);
    holds |= search->inside >= from && search->inside < to;
  }
  if (!holds) return 0;
  search->begin = begin;
  search->end = end;
  return 1;
}

// A sanitizer has its own handlers of the faults, and reports them itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerReportsFaults = true;
#else
constexpr bool kSanitizerReportsFaults = false;
#endif

}  // namespace

void InstallCrashReport() {
  if (kSanitizerReportsFaults) return;
  g_check_thread.store(syscall(SYS_gettid), std::memory_order_relaxed);
  stack_t alternate{};
  alternate.ss_sp = g_alt_stack;
  alternate.ss_size = sizeof g_alt_stack;
  (void)sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) (void)sigaction(signal, &action, nullptr);
}

void NoteModuleCode(const void* inside, std::string_view path) {
  Search search{.inside = reinterpret_cast<std::uintptr_t>(inside)};
  if (dl_iterate_phdr(&FindSegments, &search) == 0) return;
  detail::KeepCodeRange(search.begin, search.end, path);
}

}  // namespace vek::vekcheck
