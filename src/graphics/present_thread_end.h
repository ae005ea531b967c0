// How a presentation thread starts, ends and is joined, where the platform's loader makes a
// difference.
//
// A module that the system unloads runs its teardown inside the loader. On Windows the loader lock
// is held then, and every thread that ends takes that lock on its way out: a presentation thread
// still running at that moment could never end, and joining it would wait forever. So on Windows
// the module says when it is being unloaded; a thread that leaves its loop after that parks at
// once, holding no lock of any kind, and the join ends it there. Everywhere else, and on Windows
// outside an unload, a thread returns and is joined as usual.
//
// A thread ended where it parks never returns to whoever started it, so nothing it was started
// with may be on the heap: std::thread's start record, which the thread itself frees on its way
// out, would stay live after unload. PresentThread keeps that record in itself instead.
#pragma once

#include <pthread.h>

#include <atomic>
#include <stop_token>

namespace vek::gpu::detail {

// The presentation thread and its stop source, as std::jthread has them; what the thread runs and
// with what is kept here, not on the heap. Owned by the control thread.
class PresentThread {
 public:
  // [presentation thread] What the thread runs; `stop` says when to stop. A procedure that is
  // ended where it parks must have let go of `stop` before (moved it on), so that the stop
  // source's shared state is not kept live by a frame that never returns.
  using Procedure = void (*)(void* context, std::stop_token stop);

  PresentThread() = default;
  PresentThread(const PresentThread&) = delete;
  PresentThread& operator=(const PresentThread&) = delete;
  // [control thread; blocks until the thread has ended] As std::jthread's: asks a thread still
  // running to stop and joins it.
  ~PresentThread();

  // [control thread] Runs `procedure(context, stop)` on a new thread with a fresh stop source;
  // the thread before has been joined. Throws std::system_error when no thread can be made.
  void Start(Procedure procedure, void* context);
  // [control thread] Whether a thread was started and not yet joined.
  bool Joinable() const noexcept { return running; }
  // [control thread] Asks the thread to stop; does nothing without a thread.
  void RequestStop() noexcept { stop.request_stop(); }
  // [control thread; blocks until the thread has ended] Joins the thread that was asked to stop;
  // `thread_ended` is what its procedure sets when the loop has returned. On the thread itself it
  // throws std::system_error (resource_deadlock_would_occur), as std::jthread::join does.
  void Join(const std::atomic<bool>& thread_ended);

 private:
  // An exception out of the procedure ends the process, as it would out of std::thread's.
  static void* Run(void* self) noexcept;

  // Written by Start before the thread is made, read by the thread.
  Procedure procedure = nullptr;
  void* context = nullptr;
  std::stop_source stop{std::nostopstate};
  pthread_t thread{};
  bool running = false;
};

// [control thread, from the module's unload teardown] The system's loader is unloading the module.
void BeginModuleUnload();

// [presentation thread] The thread procedure's last call, after `thread_ended` is set.
void FinishPresentThread();

// [control thread; blocks until the thread has parked or ended] Before a join: at unload on
// Windows, ends a thread that has parked (or finds it ended); elsewhere does nothing.
void EndParkedThread(pthread_t thread, const std::atomic<bool>& thread_ended);

}  // namespace vek::gpu::detail
