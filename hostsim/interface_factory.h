// The host's interface lookup: a table of services by exact name and version.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "host/interface_factory.h"

namespace vek::hostsim {

class InterfaceFactory : public IInterfaceFactory {
 public:
  InterfaceFactory();
  ~InterfaceFactory() override;

  // [any thread] Offers `service` as `name` at `version`, replacing what was offered under exactly
  // that name and version. A null `service` removes the entry. The service is not owned.
  void Add(std::string_view name, std::uint32_t version, IInterface* service);
  // [any thread] Stops offering `name` at `version`; an entry that is not there is ignored.
  void Remove(std::string_view name, std::uint32_t version);

  // [any thread] Offers a service under the name and version it declares for itself.
  template <class T>
  void Add(T& service) {
    Add(T::kInterfaceName, T::kInterfaceVersion, &service);
  }

  // [any thread] Exact match of name (bytes and length) and version, or null.
  IInterface* QueryInterface(std::string_view name, std::uint32_t version) override;

 private:
  using Key = std::pair<std::string, std::uint32_t>;

  mutable std::mutex mutex_;
  std::map<Key, IInterface*, std::less<>> services_;  // guarded by mutex_
};

}  // namespace vek::hostsim
