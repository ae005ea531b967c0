// The module interface through which the host drives a loaded module, and the descriptor record by
// which modules publish their interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/error.h"
#include "interfaces/interface.h"

namespace vek {

class IInterfaceFactory;

// Names one interface. Crosses the library boundary by value, so its layout is fixed.
struct InterfaceDescriptor {
  const char* name;  // NUL-terminated, in the module's constant data, valid while it is loaded
  std::uint32_t version;
  std::uint32_t flags;  // the host's word; the module only publishes it
};
static_assert(sizeof(InterfaceDescriptor) == 16 && alignof(InterfaceDescriptor) == 8);
static_assert(offsetof(InterfaceDescriptor, name) == 0 &&
              offsetof(InterfaceDescriptor, version) == 8 &&
              offsetof(InterfaceDescriptor, flags) == 12);

// Driven by the host's control thread, one call at a time: Attach, Start, later Stop, Detach;
// QueryInterface at any time.
class IModule : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::IModule";
  static constexpr std::uint32_t kInterfaceVersion = 2;

  virtual std::string_view Name() const = 0;
  virtual std::span<const InterfaceDescriptor> RequiredInterfaces() const = 0;
  virtual std::span<const InterfaceDescriptor> ProvidedInterfaces() const = 0;
  virtual Result<> Attach(IInterfaceFactory& host) = 0;
  virtual void Detach() = 0;
  virtual Result<> Start() = 0;
  virtual void Stop() = 0;
  virtual IInterface* QueryInterface(std::string_view name, std::uint32_t version) = 0;
};

}  // namespace vek
