// Which Vulkan device the driver runs on. Pure: it sees each device as its name, its kind and
// whether it can present to the window, in the order the instance lists them.
//
// By default the best kind wins: a discrete GPU, then an integrated one, then a virtual one, then
// a CPU (software) device, then any other; within a kind the instance's order. A selector picks
// another: a number is the device's index in the instance's list, any other text a part of its
// name (case-insensitive; the first match in the list). A device that cannot present is never
// taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/error.h"

namespace vek::hostsim::vulkan {

enum class DeviceKind : std::uint8_t { kDiscrete, kIntegrated, kVirtual, kCpu, kOther };

struct DeviceCandidate {
  std::string name;
  DeviceKind kind = DeviceKind::kOther;
  bool can_present = false;  // a queue family that does transfers and graphics and presents
};

// "discrete GPU", "integrated GPU", "virtual GPU", "CPU", "other".
std::string_view DeviceKindName(DeviceKind kind);

// The index of the device to take. Errors: no device at all, none that can present, a selector
// that matches none or names one that cannot present (kErrorKindUnavailable, or
// kErrorKindInvalidArgument for a selector that matches no device); each message lists the
// devices.
Result<std::size_t> ChooseDevice(std::span<const DeviceCandidate> devices,
                                 std::string_view selector);

}  // namespace vek::hostsim::vulkan
