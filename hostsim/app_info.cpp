/*
 * Holds a single description record that is changed in place and handed out by pointer, so a
 * pointer fetched earlier also shows a family set later.
 */
#include "hostsim/app_info.h"

namespace vek::hostsim {

namespace {
constexpr char kTitleName[] = "hostsim title";
}  // namespace

AppInfo::AppInfo(std::uint8_t graphics_family) {
  description_.graphics_family = static_cast<GraphicsFamily>(graphics_family);
  description_.title_name = kTitleName;
}

AppInfo::~AppInfo() = default;

void AppInfo::SetGraphicsFamily(std::uint8_t graphics_family) {
  description_.graphics_family = static_cast<GraphicsFamily>(graphics_family);
}

const AppDescription* AppInfo::GetAppDescription() { return &description_; }

}  // namespace vek::hostsim
