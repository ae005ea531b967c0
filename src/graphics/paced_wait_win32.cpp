// The paced wait's system side on Windows: a high-resolution waitable timer (Windows 10 1803 and
// later, Wine 8), made once per waiting thread, and the multimedia class scheduler's "Games" task
// for the thread.
//
// The task is the system's own way to keep a game's timing thread on time: the scheduler raises
// the thread while it runs and caps what such threads take of the machine, so a thread that spins
// by fault cannot starve the rest. A raw thread priority has no such cap; it is the fallback where
// the scheduler's library is missing (THREAD_PRIORITY_HIGHEST, short of time-critical). Without a
// high-resolution timer the base library's sleep does the sleeping.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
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

// The multimedia class scheduler's two calls, from avrt.dll, loaded on first use and kept.
using AvSetFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using AvRevertFn = BOOL(WINAPI*)(HANDLE);
struct Avrt {
  AvSetFn set = nullptr;
  AvRevertFn revert = nullptr;
};
const Avrt& LoadAvrt() {
  static Avrt avrt;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    HMODULE library = LoadLibraryW(L"avrt.dll");
    if (library == nullptr) return;
    // Through void(*)(), the generic function pointer, as GetProcAddress returns another type.
    avrt.set = reinterpret_cast<AvSetFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "AvSetMmThreadCharacteristicsW")));
    avrt.revert = reinterpret_cast<AvRevertFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "AvRevertMmThreadCharacteristics")));
    if (avrt.set == nullptr || avrt.revert == nullptr) avrt = Avrt{};
  });
  return avrt;
}

// The task handle of the thread that asked, for the release. [presentation thread]
thread_local HANDLE multimedia_task = nullptr;

}  // namespace

struct SystemWaitClock::Timer {
  HANDLE handle = nullptr;
};

SystemWaitClock::SystemWaitClock() : timer_(std::make_unique<Timer>()) {
  timer_->handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_MODIFY_STATE | SYNCHRONIZE);
}

SystemWaitClock::~SystemWaitClock() {
  if (timer_->handle != nullptr) CloseHandle(timer_->handle);
}

std::int64_t SystemWaitClock::Now() { return SteadyNow(); }

void SystemWaitClock::SleepUntil(std::int64_t deadline) {
  const std::int64_t remaining = deadline - SteadyNow();
  if (remaining <= 0) return;
  if (timer_->handle != nullptr) {
    // A relative due time (negative), rounded up, from the steady clock: an absolute one would
    // follow the wall clock.
    LARGE_INTEGER due;
    due.QuadPart = -((remaining + kNsPerTick - 1) / kNsPerTick);
    if (SetWaitableTimer(timer_->handle, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer_->handle, INFINITE) == WAIT_OBJECT_0) {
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

WaitingThreadSchedule RequestWaitingThreadSchedule() {
  WaitingThreadSchedule granted;
  const Avrt& avrt = LoadAvrt();
  if (avrt.set != nullptr) {
    DWORD task_index = 0;
    multimedia_task = avrt.set(L"Games", &task_index);
    granted.multimedia = multimedia_task != nullptr;
  }
  if (!granted.multimedia) {
    granted.priority = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
  }
  return granted;
}

void ReleaseWaitingThreadSchedule(const WaitingThreadSchedule& granted) {
  if (granted.multimedia && multimedia_task != nullptr) {
    LoadAvrt().revert(multimedia_task);
    multimedia_task = nullptr;
  }
  if (granted.priority) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

}  // namespace vek::gpu::detail
