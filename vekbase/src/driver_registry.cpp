// The host's table of driver factories and the driver selection that reads it.
#include "vekbase/driver_registry.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/driver.h"
#include "host/interface_factory.h"

namespace vek {

DriverRegistry::DriverRegistry() = default;
DriverRegistry::~DriverRegistry() = default;

void DriverRegistry::Add(DriverType type, std::string name, Factory factory) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(Entry{type, std::move(name), std::move(factory)});
}

Result<DriverList> DriverRegistry::Create(DriverType type, std::string_view name,
                                          IDriverContext& context) const {
  // The factories run outside the lock, so that one may add factories of its own.
  std::vector<Factory> factories;
  {
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.type == type && entry.name == name) factories.push_back(entry.factory);
    }
  }
  DriverList drivers;
  drivers.reserve(factories.size());
  for (const Factory& factory : factories) {
    if (!factory) continue;  // an empty callable makes no driver
    Result<std::unique_ptr<IDriver>> driver = factory(context);
    if (!driver) return std::unexpected(std::move(driver.error()));
    // A factory that succeeds without a driver adds nothing: the list holds only real drivers.
    if (*driver != nullptr) drivers.push_back(std::move(*driver));
  }
  return drivers;
}

Result<DriverList> SelectDrivers(IInterfaceFactory& factory, DriverType type, std::string_view name,
                                 IDriverContext& context) {
  const DriverRegistry* registry = QueryInterfaceAs<DriverRegistry>(factory);
  if (registry == nullptr) return DriverList{};
  return registry->Create(type, name, context);
}

}  // namespace vek
