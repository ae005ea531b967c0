// The host's settings registry as the module sees it: groups are registered at attach and
// unregistered at detach. Parsing, committing, rendering and notifying are the registry's own
// business, done through the operations of SettingBase.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/error.h"
#include "host/settings.h"
#include "interfaces/interface.h"

namespace vek {

class ISettingsRegistry : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::ISettingsRegistry";
  static constexpr std::uint32_t kInterfaceVersion = 1;

  // [control thread] Makes the owner's settings reachable by their full names. An owner whose name
  // is already registered is refused.
  virtual Result<> Register(SettingOwner& owner) = 0;
  // [control thread] Forgets the owner; an owner that is not registered is ignored.
  virtual void Unregister(SettingOwner& owner) = 0;
};

}  // namespace vek
