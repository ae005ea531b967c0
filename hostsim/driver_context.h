// The host's context for drivers: what SelectDrivers hands to every driver factory.
#pragma once

#include "host/driver.h"

namespace vek::hostsim {

// Carries nothing yet: the simulated drivers find their configuration through the factory that
// made them, not through the context.
class DriverContext : public IDriverContext {
 public:
  DriverContext();
  ~DriverContext() override;
};

}  // namespace vek::hostsim
