// Presentation threads on Windows: at unload a thread cannot end under the loader lock, so it
// parks and the join ends it (see present_thread_end.h).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <pthread.h>
#include <windows.h>

#include "graphics/present_thread_end.h"

namespace vek::gpu::detail {
namespace {

// Set once by the module's unload teardown, before it stops any thread; read by the presentation
// thread when its loop has returned and by the join.
std::atomic<bool> module_unloading{false};

}  // namespace

void BeginModuleUnload() { module_unloading.store(true); }

void FinishPresentThread() {
  if (!module_unloading.load()) return;
  // The unload's join ends this thread here, where it holds no lock and runs no more module code.
  for (;;) Sleep(INFINITE);
}

void EndParkedThread(pthread_t thread, const std::atomic<bool>& thread_ended) {
  if (!module_unloading.load()) return;
  HANDLE const handle = static_cast<HANDLE>(pthread_gethandle(thread));
  // Either the loop returns and the thread parks, or the thread is gone already: at process exit
  // the system ends every other thread before it unloads the module.
  constexpr DWORD kPollMs = 1;
  while (!thread_ended.load() && WaitForSingleObject(handle, kPollMs) == WAIT_TIMEOUT) {
  }
  TerminateThread(handle, 0);
  WaitForSingleObject(handle, INFINITE);
}

}  // namespace vek::gpu::detail
