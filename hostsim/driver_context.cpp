/*
 * Defines the context's defaulted constructor and destructor out of line.
 */
#include "hostsim/driver_context.h"

namespace vek::hostsim {

DriverContext::DriverContext() = default;
DriverContext::~DriverContext() = default;

}  // namespace vek::hostsim
