// The runner's side of the D3D12 driver (host_driver.h), in the Windows build: registered as
// "d3d12" when the run opens a window, and as "any" too, since it is a Windows host's default
// driver; "vulkan" stays choosable beside it.
#pragma once

#include <memory>

#include "hostsim/simulated_driver.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/run/host_driver.h"
#include "vekbase/driver_registry.h"

namespace vek::vekhost {

inline constexpr const char* kD3d12DriverName = "d3d12";

// [control thread]
class RunD3d12 {
 public:
  // The driver registered under its names, or null: no window, or not a Windows build.
  static std::unique_ptr<RunHostDriver> Register(const Options& options, DriverRegistry& drivers,
                                                 const hostsim::SimulatedDriverConfig& guest);
};

}  // namespace vek::vekhost
