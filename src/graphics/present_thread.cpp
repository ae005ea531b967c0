// Attaching and detaching a driver: the start and the stop of the presentation thread.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <system_error>
#include <utility>

#include "graphics/graphics_system.h"
#include "graphics/present_loop.h"
#include "graphics/present_thread_end.h"

namespace vek::gpu {
namespace detail {

PresentThread::~PresentThread() {
  if (!running) return;
  RequestStop();
  pthread_join(thread, nullptr);
}

void PresentThread::Start(Procedure run, void* run_context) {
  procedure = run;
  context = run_context;
  stop = std::stop_source();
  if (const int failed = pthread_create(&thread, nullptr, &PresentThread::Run, this); failed != 0) {
    throw std::system_error(failed, std::generic_category(), "the presentation thread");
  }
  running = true;
}

void PresentThread::Join(const std::atomic<bool>& thread_ended) {
  if (pthread_equal(thread, pthread_self())) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  EndParkedThread(thread, thread_ended);
  pthread_join(thread, nullptr);
  running = false;
}

void* PresentThread::Run(void* self) noexcept {
  const PresentThread& started = *static_cast<PresentThread*>(self);
  started.procedure(started.context, started.stop.get_token());
  return nullptr;
}

}  // namespace detail

namespace {

// What DetachDriver passes to the StopWaitHook each time it calls it.
constexpr std::int64_t kStopWaitValue = 2;

// [presentation thread] An exception leaving the loop ends the process, as for any thread
// function; `thread_ended` is then never set.
// The token is moved on into the loop, so that a thread parked at unload holds none.
void PresentThreadMain(void* context, std::stop_token stop) {
  GraphicsCore& core = *static_cast<GraphicsCore*>(context);
  PresentLoop(core, std::move(stop));
  core.thread_ended.store(true);
  detail::FinishPresentThread();
}

}  // namespace

Result<> GraphicsSystem::AttachDriver(IDriver* driver) {
  DetachDriver();
  GraphicsCore& state = *core;
  state.attached_driver = driver;
  state.driver_attached.store(driver != nullptr, std::memory_order_relaxed);
  if (driver == nullptr) {
    state.xenos_control = nullptr;
    return {};
  }
  // A driver without a Xenos interface still presents; its ring-buffer calls warn.
  state.xenos_control = driver->GetXenosControl();
  state.thread_ended.store(false);
  // The thread before was joined by DetachDriver; starting releases its stop source. Should the
  // thread not start, std::system_error leaves here with the driver still set; DetachDriver clears
  // it.
  state.present_thread.Start(&PresentThreadMain, &state);
  return {};
}

void GraphicsSystem::DetachDriver() {
  GraphicsCore& state = *core;
  if (state.present_thread.Joinable()) {
    state.present_thread.RequestStop();
    // The hook runs on this thread, holding none of the core's mutexes, for as long as it asks to
    // be called again and the thread has not ended.
    while (!state.thread_ended.load() && state.stop_wait_hook &&
           state.stop_wait_hook(kStopWaitValue)) {
    }
    // On the presentation thread itself this throws (resource_deadlock_would_occur) and leaves the
    // driver set.
    state.present_thread.Join(state.thread_ended);
  }
  state.attached_driver = nullptr;
  state.driver_attached.store(false, std::memory_order_relaxed);
  state.xenos_control = nullptr;
}

}  // namespace vek::gpu
