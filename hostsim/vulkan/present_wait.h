// Display times of presents, where the device offers VK_KHR_present_wait: each present carries a
// present id, and a thread of the driver waits for the ids in order (PresentWaiter); the moment a
// wait returns is the present's display time (no earlier than the one before it). This is the
// bookkeeping of those waits, pure over made-up times so that it is tested without such a device.
//
// A wait that times out is tried again, until the present is a second old: then it gets no display
// time. A failed wait (the swapchain out of date or lost) gives none to every present still
// waited for, as does a swapchain that is replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "hostsim/host_present.h"

namespace vek::hostsim::vulkan {

using hostsim::DisplayTime;  // host_present.h

enum class WaitResult : std::uint8_t { kShown, kTimedOut, kFailed };

// [not thread-safe: PresentWaiter locks]
class PresentWaitBook {
 public:
  // A present older than this when its wait times out gets no display time.
  static constexpr std::int64_t kGiveUpNs = 1'000'000'000;

  // Present `present` went out with present id `id`, its call returning at `returned_ns`.
  void Presented(std::uint64_t present, std::uint64_t id, std::int64_t returned_ns);
  // The present id to wait for next: the oldest one not yet seen.
  std::optional<std::uint64_t> NextId() const;
  // The wait for NextId() came back with `result` at `now_ns`.
  void Waited(WaitResult result, std::int64_t now_ns);
  // Every present still waited for gets no display time (its swapchain is being replaced).
  void DropPending();

  // The display times found since the last call, in present order.
  std::vector<DisplayTime> TakeFound();
  // Presents that got no display time.
  std::uint64_t missed() const { return missed_; }

 private:
  struct Pending {
    std::uint64_t present = 0;
    std::uint64_t id = 0;
    std::int64_t returned_ns = 0;
  };
  std::deque<Pending> pending_;
  std::vector<DisplayTime> found_;
  std::int64_t last_display_ns_ = 0;
  std::uint64_t missed_ = 0;
};

}  // namespace vek::hostsim::vulkan
