/*
 * Tries ChooseDevice on tables of device lists and selectors. With an empty selector the kinds are
 * ranked among the devices that can present. Any other selector picks by index or by part of a
 * name, and is refused, with no fallback to another device, when it finds none or finds one that
 * cannot present. Success gives an index into the list passed in; failure gives an error with a
 * kind and a message.
 */
#include "hostsim/vulkan/device_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {
namespace {

using K = DeviceKind;

TEST(DeviceChoiceTest, PicksTheBestKindThatPresentsOrTheOneSelected) {
  const std::vector<DeviceCandidate> machine = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", K::kCpu, true},
      {"Intel(R) UHD Graphics 630", K::kIntegrated, true},
      {"AMD Radeon RX 6600", K::kDiscrete, false},  // cannot present to this window
      {"Virtio-GPU Venus", K::kVirtual, true},
      {"NVIDIA GeForce RTX 3060", K::kDiscrete, true},
      {"Intel(R) Arc A380", K::kDiscrete, true},
  };
  const struct {
    std::vector<DeviceCandidate> devices;
    std::string selector;
    // An index into this row's own list, not into `machine`: in the second row the integrated
    // device, machine[1], stands at 2.
    std::size_t chosen;
  } cases[] = {
      {machine, "", 4},  // the first discrete that presents; the instance's order breaks ties
      {{machine[0], machine[3], machine[1]}, "", 2},  // integrated over virtual over CPU
      {{machine[0], machine[3]}, "", 1},
      {{machine[0]}, "", 0},
      {{{"odd", K::kOther, true}, machine[0]}, "", 1},  // CPU over an unknown kind
      {machine, "0", 0},                                // by index in the instance's list
      {machine, "5", 5},
      {machine, "uhd", 1},    // by a part of the name, any case
      {machine, "INTEL", 1},  // the first that matches
      {machine, "llvmpipe", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector + " of " + std::to_string(c.devices.size()));
    const Result<std::size_t> chosen = ChooseDevice(c.devices, c.selector);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen);
  }
}

TEST(DeviceChoiceTest, RefusesWhatCannotPresentAndSaysWhatThereIs) {
  const std::vector<DeviceCandidate> devices = {{"llvmpipe", K::kCpu, true},
                                                {"AMD Radeon RX 6600", K::kDiscrete, false}};
  const struct {
    std::vector<DeviceCandidate> devices;
    std::string selector;
    // The kind tells two refusals apart: "1" finds a device that cannot present and is
    // unavailable, while "2" is past the last index of a two-device list and is an invalid
    // argument.
    std::uint8_t kind;
    // Only this part has to occur, so the wording around it may change. The "geforce" row requires
    // the message to list the devices by index and name.
    std::string part;  // of the message
  } cases[] = {
      {{}, "", kErrorKindUnavailable, "no Vulkan device"},
      {{devices[1]}, "", kErrorKindUnavailable, "can present"},
      {devices, "1", kErrorKindUnavailable, "cannot present"},
      {devices, "radeon", kErrorKindUnavailable, "cannot present"},
      {devices, "2", kErrorKindInvalidArgument, "matches no device"},
      {devices, "geforce", kErrorKindInvalidArgument, "0: llvmpipe (CPU), 1: AMD Radeon RX 6600"},
      {devices, "-1", kErrorKindInvalidArgument, "matches no device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const Result<std::size_t> chosen = ChooseDevice(c.devices, c.selector);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().kind, c.kind);
    EXPECT_NE(chosen.error().message.find(c.part), std::string::npos) << chosen.error().message;
  }
}

}  // namespace
}  // namespace vek::hostsim::vulkan
