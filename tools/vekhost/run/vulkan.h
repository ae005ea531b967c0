// The runner's side of the Vulkan driver (host_driver.h): registered as "vulkan" (and as "any"
// on Linux, whose default driver it is) when the run opens a window and this build has the
// driver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/simulated_driver.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/run/host_driver.h"
#include "vekbase/driver_registry.h"

namespace vek::vekhost {

// [control thread]
class RunVulkan {
 public:
  // The driver registered under its names, or null: no window, or no Vulkan driver in this build.
  static std::unique_ptr<RunHostDriver> Register(const Options& options, DriverRegistry& drivers,
                                                 const hostsim::SimulatedDriverConfig& guest);
};

// "Present,Frame,Shown" and a row for each read back.
std::string ReadBackCsv(const std::vector<RunHostDriver::ReadBack>& rows);

}  // namespace vek::vekhost
