// The host's table of graphics driver factories, which SelectDrivers reads.
//
// The host owns one registry, fills it with named factories and answers the lookup of
// `kInterfaceName` with it through its interface factory. SelectDrivers makes one driver of each
// factory registered under exactly the name asked for, in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
#include "host/export.h"
#include "interfaces/interface.h"

namespace vek {

class VEKBASE_API DriverRegistry : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::DriverRegistry";
  static constexpr std::uint32_t kInterfaceVersion = 1;

  using Factory = std::function<Result<std::unique_ptr<IDriver>>(IDriverContext&)>;

  DriverRegistry();
  ~DriverRegistry() override;

  // [control thread] Adds a factory under `name`; several factories may share a name.
  void Add(DriverType type, std::string name, Factory factory);
  // [control thread] One driver from each factory of `type` named exactly `name`, in the order they
  // were added; the first factory error ends the call and is returned.
  Result<DriverList> Create(DriverType type, std::string_view name, IDriverContext& context) const;

 private:
  struct Entry {
    DriverType type;
    std::string name;
    Factory factory;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

}  // namespace vek
