// The host's interface lookup.
//
// The host hands a factory to the module at attach; the module finds every host service through
// it by the service's full name and exact version. Each service interface names itself with
// `kInterfaceName` and `kInterfaceVersion`, so `QueryInterfaceAs<T>` needs no strings at the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "interfaces/interface.h"

namespace vek {

class IInterfaceFactory : public IInterface {
 public:
  // [control thread] The interface named `name` at exactly `version`, or null. Names compare by
  // bytes and length; there is no range of versions and no case folding.
  virtual IInterface* QueryInterface(std::string_view name, std::uint32_t version) = 0;
};

// The factory's answer for T, cast down from IInterface, or null.
template <class T>
T* QueryInterfaceAs(IInterfaceFactory& factory) {
  return static_cast<T*>(factory.QueryInterface(T::kInterfaceName, T::kInterfaceVersion));
}

}  // namespace vek
