/*
 * Keeps the driver's run info, presenting state and validation tally behind one mutex. Setters
 * replace a whole value and getters return copies, so a reader on another thread sees no
 * half-written state and keeps no reference into guarded data.
 */
#include "hostsim/vulkan/vulkan_records.h"

#include <utility>

#include "hostsim/vulkan/vulkan_api.h"

namespace vek::hostsim::vulkan {

namespace {
// Room for a minute of presents at 60 Hz up front, so a test's run allocates little as it goes.
constexpr std::size_t kReserved = 4096;
}  // namespace

// The last two logs get no room up front, as they fill only where the device gives display times
// or read-back is configured.
VulkanRecords::VulkanRecords()
    : presents(kReserved), gpu_copies(kReserved), displays(0), shown_frames(0) {}

void VulkanRecords::SetInfo(VulkanRunInfo info) {
  std::lock_guard lock(mutex_);
  info_ = std::move(info);
}

VulkanRunInfo VulkanRecords::Info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void VulkanRecords::SetPresenting(PresentingState state) {
  std::lock_guard lock(mutex_);
  presenting_ = std::move(state);
}

PresentingState VulkanRecords::Presenting() const {
  std::lock_guard lock(mutex_);
  return presenting_;
}

void VulkanRecords::AddValidationMessage(std::uint32_t severity, std::string text) {
  std::string_view label = "info";
  std::lock_guard lock(mutex_);
  // Error is tested first, so a mask carrying both bits counts once, as an error.
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    ++validation_.errors;
    label = "error";
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    ++validation_.warnings;
    label = "warning";
  } else {
    ++validation_.other;
  }
  // Counting came before this cap: after 250 warnings the count reads 250 while the list holds the
  // first 200 texts.
  if (messages_.size() < kKeptMessages) messages_.push_back(std::string(label) + ": " + text);
}

ValidationCounts VulkanRecords::Validation() const {
  std::lock_guard lock(mutex_);
  return validation_;
}

// Locks separately from Validation, so a message arriving between the two calls can show in one
// result and not the other.
std::vector<std::string> VulkanRecords::ValidationMessages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace vek::hostsim::vulkan
