// The paced wait's system side on Windows: a high-resolution waitable timer (Windows 10 1803 and
// later, Wine 8), made once per waiting thread, and the multimedia class scheduler's "Games" task
// for the thread.
//
// Neither is given back: both end with the thread, which ends soon after its loop, and at an
// unload a call into another library there could wait for the loader lock the unload holds.
//
// The task is the system's own way to keep a game's timing thread on time: the scheduler raises
// the thread while it runs and caps what such threads take of the machine, so a thread that spins
// by fault cannot starve the rest. A raw thread priority has no such cap; it is the fallback where
// the scheduler's library is missing (THREAD_PRIORITY_HIGHEST, short of time-critical). Without a
// high-resolution timer the base library's sleep does the sleeping.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ratio>

#include "graphics/clock.h"
#include "graphics/paced_wait.h"
#include "host/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vek::gpu::detail {
namespace {

constexpr std::int64_t kNsPerTick = 100;  // the unit of a waitable timer's due time

// The multimedia class scheduler's call, from avrt.dll, loaded by the first presentation thread
// that asks and kept. Two threads that race here both load it; the library stays loaded either way.
using AvSetFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
std::atomic<AvSetFn> av_set{nullptr};
std::atomic<bool> av_looked_up{false};

AvSetFn LoadAvSet() {
  if (av_looked_up.load(std::memory_order_acquire)) return av_set.load(std::memory_order_relaxed);
  AvSetFn set = nullptr;
  if (HMODULE library = LoadLibraryW(L"avrt.dll"); library != nullptr) {
    // Through void(*)(), the generic function pointer, as GetProcAddress returns another type.
    set = reinterpret_cast<AvSetFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "AvSetMmThreadCharacteristicsW")));
  }
  av_set.store(set, std::memory_order_relaxed);
  av_looked_up.store(true, std::memory_order_release);
  return set;
}

}  // namespace

SystemWaitClock::SystemWaitClock()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_MODIFY_STATE | SYNCHRONIZE)) {}

SystemWaitClock::~SystemWaitClock() {
  if (timer_ != nullptr) CloseHandle(static_cast<HANDLE>(timer_));
}

std::int64_t SystemWaitClock::Now() { return SteadyNow(); }

void SystemWaitClock::SleepUntil(std::int64_t deadline) {
  const std::int64_t remaining = deadline - SteadyNow();
  if (remaining <= 0) return;
  if (timer_ != nullptr) {
    // A relative due time (negative), rounded up, from the steady clock: an absolute one would
    // follow the wall clock.
    LARGE_INTEGER due;
    due.QuadPart = -((remaining + kNsPerTick - 1) / kNsPerTick);
    const HANDLE timer = static_cast<HANDLE>(timer_);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  platform::SleepFor(std::chrono::microseconds((remaining + 999) / 1000));
}

void SystemWaitClock::Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

WaitingThreadSchedule RequestWaitingThreadSchedule([[maybe_unused]] const ScheduleRequest& request) {
  WaitingThreadSchedule granted;
  if (const AvSetFn set = LoadAvSet(); set != nullptr) {
    DWORD task_index = 0;
    granted.multimedia = set(L"Games", &task_index) != nullptr;
  }
  if (!granted.multimedia) {
    granted.priority = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
  }
  return granted;
}

}  // namespace vek::gpu::detail
