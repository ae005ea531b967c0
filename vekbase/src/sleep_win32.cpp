// SleepFor on Windows: a waitable timer, high-resolution where the system has one.
//
// Windows 10 1803 and later (and Wine 8) offer high-resolution waitable timers, which wake within
// a fraction of a millisecond. Older systems refuse the flag; there the process raises the system
// timer to 1 ms once and uses plain waitable timers. Either way the deadline is absolute on the
// steady clock, and a wait that ends before it is continued, as the Linux side does.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ratio>

#include "host/platform.h"

// CreateWaitableTimerExW's flag for a high-resolution timer; older mingw-w64 headers lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vek::platform {
namespace {

using Clock = std::chrono::steady_clock;
// The unit of waitable timer due times.
using TimerTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Cleared for good when the system refuses the high-resolution flag. [any thread, lock-free]
std::atomic<bool> high_resolution_timers{true};
std::once_flag timer_period_raised;

// Asks for a 1 ms system timer for the rest of the process, for the plain timers. winmm is loaded
// only on systems that need it and stays loaded, as the period lasts while the process runs.
void RaiseTimerPeriod() {
  std::call_once(timer_period_raised, [] {
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (winmm == nullptr) return;
    using TimeBeginPeriodFn = UINT(WINAPI*)(UINT);
    // Through void(*)(), the generic function pointer, as GetProcAddress returns another type.
    auto begin_period = reinterpret_cast<TimeBeginPeriodFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(winmm, "timeBeginPeriod")));
    if (begin_period != nullptr) begin_period(1);
  });
}

// One waitable timer for the length of one sleep; null when none could be made.
class WaitableTimer {
 public:
  WaitableTimer() {
    constexpr DWORD kAccess = TIMER_MODIFY_STATE | SYNCHRONIZE;
    if (high_resolution_timers.load(std::memory_order_relaxed)) {
      handle_ =
          CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, kAccess);
      if (handle_ != nullptr) return;
      if (GetLastError() != ERROR_INVALID_PARAMETER) return;  // no timer at all just now
      high_resolution_timers.store(false, std::memory_order_relaxed);
    }
    RaiseTimerPeriod();
    handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, kAccess);
  }
  ~WaitableTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  // Waits about `remaining`, never less; false when the timer cannot be used.
  bool Wait(Clock::duration remaining) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER due;
    due.QuadPart = -std::chrono::ceil<TimerTicks>(remaining).count();  // negative: relative
    if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The steady-clock time `duration` from now, or the clock's end for durations beyond it.
Clock::time_point DeadlineAfter(std::chrono::microseconds duration) {
  const Clock::time_point now = Clock::now();
  if (duration >= std::chrono::floor<std::chrono::microseconds>(Clock::time_point::max() - now)) {
    return Clock::time_point::max();
  }
  return now + duration;
}

}  // namespace

void SleepFor(std::chrono::microseconds duration) {
  if (duration <= std::chrono::microseconds::zero()) return;
  const Clock::time_point deadline = DeadlineAfter(duration);
  WaitableTimer timer;
  for (;;) {
    const Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return;
    if (!timer.Wait(remaining)) {
      // No usable timer: a plain sleep, rounded up to whole milliseconds and kept below INFINITE.
      constexpr std::int64_t kLongestSleepMs = 0x7fff'ffff;
      const std::int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
      Sleep(static_cast<DWORD>(ms < kLongestSleepMs ? ms : kLongestSleepMs));
    }
  }
}

}  // namespace vek::platform
