// The driver's thread that waits for presents to reach the screen (VK_KHR_present_wait) and
// records their display times (present_wait.h keeps the books). Made only where the device offers
// it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "hostsim/vulkan/context.h"
#include "hostsim/vulkan/present_wait.h"
#include "hostsim/vulkan/vulkan_records.h"

namespace vek::hostsim::vulkan {

class PresentWaiter {
 public:
  // [control thread] Starts the waiting thread.
  PresentWaiter(const Context& context, std::shared_ptr<VulkanRecords> records);
  // [control thread; blocks until the thread has left its wait (at most one wait slice) and
  // joined]
  ~PresentWaiter();
  PresentWaiter(const PresentWaiter&) = delete;
  PresentWaiter& operator=(const PresentWaiter&) = delete;

  // [presentation thread] Present `present` went out with present id `id`.
  void Presented(std::uint64_t present, std::uint64_t id, std::int64_t returned_ns);
  // [presentation thread; blocks until the thread is out of its wait] The swapchain presents go
  // to from now on (null: none); call before the one waited on is destroyed. Presents still
  // waited for get no display time.
  void SetSwapchain(VkSwapchainKHR swapchain);

 private:
  void Run(std::stop_token stop);

  const Context& context_;
  const std::shared_ptr<VulkanRecords> records_;

  std::mutex mutex_;
  std::condition_variable_any work_;           // a present to wait for, a swapchain, or a stop
  std::condition_variable idle_;               // the thread left its wait
  PresentWaitBook book_;                       // guarded by mutex_
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;  // guarded by mutex_
  bool waiting_ = false;  // guarded by mutex_; the thread is inside vkWaitForPresentKHR

  std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace vek::hostsim::vulkan
