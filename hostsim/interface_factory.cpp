/*
 * Keeps unowned service pointers in one locked map keyed by name and version, so two versions of a
 * name are separate entries.
 */
#include "hostsim/interface_factory.h"

namespace vek::hostsim {

InterfaceFactory::InterfaceFactory() = default;
InterfaceFactory::~InterfaceFactory() = default;

void InterfaceFactory::Add(std::string_view name, std::uint32_t version, IInterface* service) {
  std::lock_guard lock(mutex_);
  if (service == nullptr) {
    services_.erase(Key(std::string(name), version));
    return;
  }
  services_.insert_or_assign(Key(std::string(name), version), service);
}

void InterfaceFactory::Remove(std::string_view name, std::uint32_t version) {
  Add(name, version, nullptr);
}

// The lock covers only the lookup; the service itself must outlive every use of the returned
// pointer.
IInterface* InterfaceFactory::QueryInterface(std::string_view name, std::uint32_t version) {
  std::lock_guard lock(mutex_);
  const auto it = services_.find(Key(std::string(name), version));
  return it == services_.end() ? nullptr : it->second;
}

}  // namespace vek::hostsim
