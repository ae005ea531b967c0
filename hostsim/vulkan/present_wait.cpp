#include "hostsim/vulkan/present_wait.h"

#include <algorithm>
#include <utility>

namespace vek::hostsim::vulkan {

void PresentWaitBook::Presented(std::uint64_t present, std::uint64_t id, std::int64_t returned_ns) {
  pending_.push_back({present, id, returned_ns});
}

std::optional<std::uint64_t> PresentWaitBook::NextId() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().id;
}

void PresentWaitBook::Waited(WaitResult result, std::int64_t now_ns) {
  if (pending_.empty()) return;
  switch (result) {
    case WaitResult::kShown:
      // The wait returns once this id or a later one is on screen; a present cannot show before
      // the one ahead of it, nor before its own call returned.
      last_display_ns_ = std::max({now_ns, last_display_ns_, pending_.front().returned_ns});
      found_.push_back({pending_.front().present, last_display_ns_});
      pending_.pop_front();
      return;
    case WaitResult::kTimedOut:
      if (now_ns - pending_.front().returned_ns >= kGiveUpNs) {
        ++missed_;
        pending_.pop_front();
      }
      return;
    case WaitResult::kFailed:
      DropPending();
      return;
  }
}

void PresentWaitBook::DropPending() {
  missed_ += pending_.size();
  pending_.clear();
}

std::vector<DisplayTime> PresentWaitBook::TakeFound() { return std::exchange(found_, {}); }

}  // namespace vek::hostsim::vulkan
