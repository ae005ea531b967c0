// Attaching and detaching a driver: the start and the stop of the presentation thread.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <utility>

#include "graphics/graphics_system.h"
#include "graphics/present_loop.h"
#include "graphics/present_thread_end.h"

namespace vek::gpu {
namespace {

// What DetachDriver passes to the StopWaitHook each time it calls it.
constexpr std::int64_t kStopWaitValue = 2;

// [presentation thread] An exception leaving the loop ends the process, as for any thread
// function; `thread_ended` is then never set.
void PresentThreadMain(GraphicsCore& core, std::stop_token stop) {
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
  // The thread before was joined by DetachDriver; assigning releases its stop source. Should the
  // thread not start, std::system_error leaves here with the driver still set; DetachDriver clears
  // it.
  state.present_thread =
      std::jthread([&state](std::stop_token stop) { PresentThreadMain(state, std::move(stop)); });
  return {};
}

void GraphicsSystem::DetachDriver() {
  GraphicsCore& state = *core;
  if (state.present_thread.joinable()) {
    state.present_thread.request_stop();
    // The hook runs on this thread, holding none of the core's mutexes, for as long as it asks to
    // be called again and the thread has not ended.
    while (!state.thread_ended.load() && state.stop_wait_hook &&
           state.stop_wait_hook(kStopWaitValue)) {
    }
    // On the presentation thread itself this throws (resource_deadlock_would_occur) and leaves the
    // driver set.
    detail::JoinPresentThread(state.present_thread, state.thread_ended);
  }
  state.attached_driver = nullptr;
  state.driver_attached.store(false, std::memory_order_relaxed);
  state.xenos_control = nullptr;
}

}  // namespace vek::gpu
