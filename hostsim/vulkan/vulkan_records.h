// What the Vulkan driver records of its run, beside the guest side's records (the SimulatedGpu it
// holds): the host side of each present, the GPU time of each copy, display times where the
// device gives them, validation messages and how presenting went. Shared by the driver object
// (which the module owns and destroys) and whoever made it, so it stays readable after the driver
// is gone. Every operation is safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host_present.h"
#include "hostsim/record_log.h"
#include "hostsim/vulkan/present_outcome.h"
#include "hostsim/vulkan/present_wait.h"

namespace vek::hostsim::vulkan {

// The records the drivers share (host_present.h).
using hostsim::GpuCopyRecord;
using hostsim::HostPresentRecord;
using hostsim::kPresentSkipKinds;
using hostsim::PresentSkip;
using hostsim::PresentSkipName;

// What one present's image showed, read back from it (VulkanDriverConfig::read_back): taken only
// for a present that copied its frame (not for one that showed the last copy again).
struct ShownFrameRecord {
  std::uint64_t present = 0;
  std::uint64_t frame = 0;    // the frame the present took
  std::int64_t shown = -1;    // the frame code decoded from the image; -1: none readable
};

struct ValidationCounts {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t other = 0;  // information and verbose messages
  std::uint64_t Total() const { return errors + warnings + other; }
};

// What the driver runs on, known once it has started.
struct VulkanRunInfo {
  std::string device_name;
  std::string present_mode;  // "mailbox", ... as taken
  std::string mode_note;     // why the mode differs from the one asked for; empty when it does not
  std::uint32_t images = 0;  // swapchain images
  bool display_times = false;  // the device gives display times (VK_KHR_present_wait)
  bool validation = false;     // the validation layer is on
};

// How presenting stands: the counts of PresentState and why it ended.
struct PresentingState {
  PresentCounts counts;
  PresentEnd end = PresentEnd::kNone;
  std::string end_message;
};

class VulkanRecords {
 public:
  // At most this many validation messages are kept as text; every one is counted.
  static constexpr std::size_t kKeptMessages = 200;

  VulkanRecords();

  detail::RecordLog<HostPresentRecord> presents;
  detail::RecordLog<GpuCopyRecord> gpu_copies;
  detail::RecordLog<DisplayTime> displays;
  detail::RecordLog<ShownFrameRecord> shown_frames;

  void SetInfo(VulkanRunInfo info);
  VulkanRunInfo Info() const;
  void SetPresenting(PresentingState state);
  PresentingState Presenting() const;
  // [any thread, the validation layer's callback] One message of `severity`
  // (VkDebugUtilsMessageSeverityFlagBitsEXT).
  void AddValidationMessage(std::uint32_t severity, std::string text);
  ValidationCounts Validation() const;
  // [any thread] A present ran past the driver's bound in the window system; at the stop, the
  // window system still held a call, and the Vulkan objects were left to it.
  void NoteWindowSystemLate() { window_system_late_.fetch_add(1, std::memory_order_relaxed); }
  void NoteWindowSystemLeft() { window_system_left_.store(true, std::memory_order_relaxed); }
  std::uint64_t WindowSystemLate() const {
    return window_system_late_.load(std::memory_order_relaxed);
  }
  bool WindowSystemLeft() const { return window_system_left_.load(std::memory_order_relaxed); }
  // The kept texts, "error: ...", "warning: ...", in order.
  std::vector<std::string> ValidationMessages() const;

 private:
  mutable std::mutex mutex_;
  VulkanRunInfo info_;                 // guarded by mutex_
  PresentingState presenting_;         // guarded by mutex_
  ValidationCounts validation_;        // guarded by mutex_
  std::vector<std::string> messages_;  // guarded by mutex_
  std::atomic<std::uint64_t> window_system_late_{0};
  std::atomic<bool> window_system_left_{false};
};

}  // namespace vek::hostsim::vulkan
