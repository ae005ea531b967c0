// The graphics system as the host sees it: driver status, the configured driver name, and present
// accounting with a one-second snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/interface.h"

namespace vek::gpu {

class GraphicsSettings;

// A snapshot of the present events of the last second.
struct PresentStats {
  double mean_interval_ms = 0.0;      // 0.0 when fewer than two events fall in the last second
  double presents_last_second = 0.0;  // a whole number
  std::uint64_t total_presents = 0;   // since the graphics system was made
};
static_assert(sizeof(PresentStats) == 24);

class IGraphicsSystem : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::gpu::IGraphicsSystem";
  static constexpr std::uint32_t kInterfaceVersion = 1;

  // [any thread] The settings group "gpu" of this system.
  virtual GraphicsSettings& GetSettings() = 0;
  // [any thread, lock-free] True while a host driver is attached.
  virtual bool HasDriver() const = 0;
  // [any thread] The configured driver name, "any" given as this platform's default driver.
  virtual std::string DriverName() const = 0;
  // [any thread] Counts one present event now.
  virtual void RecordPresent() = 0;
  // [any thread] The present events of the last second.
  virtual PresentStats GetPresentStats() const = 0;
};

}  // namespace vek::gpu
