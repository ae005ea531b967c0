// The host's description of the running title, with a chosen graphics family.
#pragma once

#include <cstdint>

#include "host/app_info.h"

namespace vek::hostsim {

class AppInfo : public IAppInfo {
 public:
  // Any byte is accepted as the family: 0 none, 1 Xenos, others another family.
  explicit AppInfo(std::uint8_t graphics_family = 1);
  ~AppInfo() override;

  // [control thread] Changes the family for the next start; not while a module reads it.
  void SetGraphicsFamily(std::uint8_t graphics_family);

  // [any thread] The record stays at the same address for the life of this object.
  const AppDescription* GetAppDescription() override;

 private:
  AppDescription description_;  // written only by the control thread
};

}  // namespace vek::hostsim
