/*
 * Turns a list of device candidates and an optional selector into one index, or into an error. An
 * empty selector ranks the devices that can present by kind; any other is read first as a whole
 * number, then as part of a name. In both searches devices.size() stands for nothing found, so it
 * must be ruled out before the value is used as an index.
 */
#include "hostsim/vulkan/device_choice.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "0: llvmpipe (CPU), 1: ... (discrete GPU, cannot present)".
std::string List(std::span<const DeviceCandidate> devices) {
  std::string out;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    out += Format("{}{}: {} ({}{})", i == 0 ? "" : ", ", i, devices[i].name,
                  DeviceKindName(devices[i].kind),
                  devices[i].can_present ? "" : ", cannot present to the window");
  }
  return out;
}

}  // namespace

std::string_view DeviceKindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kDiscrete:
      return "discrete GPU";
    case DeviceKind::kIntegrated:
      return "integrated GPU";
    case DeviceKind::kVirtual:
      return "virtual GPU";
    case DeviceKind::kCpu:
      return "CPU";
    case DeviceKind::kOther:
      break;
  }
  return "other";
}

Result<std::size_t> ChooseDevice(std::span<const DeviceCandidate> devices,
                                 std::string_view selector) {
  if (devices.empty()) return MakeError(kErrorKindUnavailable, "vulkan: no Vulkan device");
  if (selector.empty()) {
    std::size_t best = devices.size();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // Kinds compare by their order in DeviceKind, so reordering that enum changes the default.
      // The strict less-than keeps the earlier of two equal kinds: CPU, integrated, integrated
      // gives index 1.
      if (devices[i].can_present &&
          (best == devices.size() || devices[i].kind < devices[best].kind))
        best = i;
    }
    if (best == devices.size()) {
      return MakeError(
          kErrorKindUnavailable,
          Format("vulkan: no Vulkan device can present to the window ({})", List(devices)));
    }
    return best;
  }
  std::size_t chosen = devices.size();
  std::size_t index = 0;
  const auto [end, failed] =
      std::from_chars(selector.data(), selector.data() + selector.size(), index);
  // The whole text must be a number: "2x" stops before the x and is searched as a name, as is a
  // number too large for size_t. A number past the list, such as 7 with three devices, is not
  // retried as a name.
  if (failed == std::errc() && end == selector.data() + selector.size()) {
    chosen = index < devices.size() ? index : devices.size();
  } else {
    const std::string part = Lower(selector);
    const auto match = std::ranges::find_if(
        devices, [&](const DeviceCandidate& d) { return Lower(d.name).contains(part); });
    // Without a match find_if returns the end, whose distance from the start is devices.size().
    chosen = static_cast<std::size_t>(match - devices.begin());
  }
  if (chosen == devices.size()) {
    return MakeError(
        kErrorKindInvalidArgument,
        Format("vulkan: --vk-device {} matches no device ({})", selector, List(devices)));
  }
  if (!devices[chosen].can_present) {
    return MakeError(kErrorKindUnavailable,
                     Format("vulkan: --vk-device {} names a device that cannot present to the "
                            "window ({})",
                            selector, List(devices)));
  }
  return chosen;
}

}  // namespace vek::hostsim::vulkan
