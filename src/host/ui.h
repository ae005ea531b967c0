// The UI system, as the graphics module uses it: a surface for the driver at start, and a look at
// each frame just before it is presented.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/driver.h"
#include "host/error.h"
#include "interfaces/interface.h"

namespace vek::ui {

class IUISystem : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::ui::IUISystem";
  static constexpr std::uint32_t kInterfaceVersion = 2;

  // [control thread] The surface drivers render into, or why there is none.
  virtual Result<PresentationSurface> GetPresentationSurface() = 0;
  // [presentation thread] Called before each present; the module ignores the result.
  virtual Result<> PrePresent(IDriverPresentation& presentation) = 0;
};

}  // namespace vek::ui
