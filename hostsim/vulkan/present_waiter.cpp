/*
 * Turns the return of vkWaitForPresentKHR into recorded display times on a thread of its own. The
 * presentation thread enters presents in the book and names the swapchain; Run takes the oldest
 * id, waits for it unlocked, books the result and appends any time found to the records. One mutex
 * guards the book, the swapchain and waiting_, so that a swapchain change cannot overtake a wait
 * in progress.
 */
#include "hostsim/vulkan/present_waiter.h"

#include <chrono>

namespace vek::hostsim::vulkan {

namespace {

// One wait's length: a swapchain change or a stop waits at most this for the thread.
constexpr std::uint64_t kWaitSliceNs = 20'000'000;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PresentWaiter::PresentWaiter(const Context& context, std::shared_ptr<VulkanRecords> records)
    : context_(context),
      records_(std::move(records)),
      thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

PresentWaiter::~PresentWaiter() {
  thread_.request_stop();
  thread_.join();
}

void PresentWaiter::Presented(std::uint64_t present, std::uint64_t id, std::int64_t returned_ns) {
  {
    std::lock_guard lock(mutex_);
    book_.Presented(present, id, returned_ns);
  }
  work_.notify_one();
}

void PresentWaiter::SetSwapchain(VkSwapchainKHR swapchain) {
  {
    std::unique_lock lock(mutex_);
    // While waiting_ is set the thread uses the old handle outside the lock; returning sooner
    // would let the caller destroy a swapchain still being waited on.
    idle_.wait(lock, [&] { return !waiting_; });
    book_.DropPending();
    swapchain_ = swapchain;
  }
  work_.notify_one();
}

void PresentWaiter::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The stop token takes part in the wait, so a stop wakes the thread even when no present is
    // pending.
    work_.wait(lock, stop,
               [&] { return swapchain_ != VK_NULL_HANDLE && book_.NextId().has_value(); });
    if (stop.stop_requested()) return;
    const std::uint64_t id = *book_.NextId();
    const VkSwapchainKHR swapchain = swapchain_;
    waiting_ = true;
    // Unlocked while waiting: the presentation thread adds presents meanwhile.
    lock.unlock();
    const VkResult r =
        context_.vkd().vkWaitForPresentKHR(context_.device(), swapchain, id, kWaitSliceNs);
    const std::int64_t now = Now();
    lock.lock();
    waiting_ = false;
    book_.Waited(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR ? WaitResult::kShown
                 : r == VK_TIMEOUT                         ? WaitResult::kTimedOut
                                                           : WaitResult::kFailed,
                 now);
    for (const DisplayTime& shown : book_.TakeFound()) records_->displays.Append(shown);
    idle_.notify_all();
  }
}

}  // namespace vek::hostsim::vulkan
