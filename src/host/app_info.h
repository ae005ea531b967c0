// What the host tells its modules about the running title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interfaces/interface.h"

namespace vek {

// The title's graphics requirement, the first byte of its AppDescription. Values other than the
// two named here are graphics of another family.
enum class GraphicsFamily : std::uint8_t {
  kNone = 0,   // the title uses no graphics
  kXenos = 1,  // the title needs the Xenos family
};

// The host's record of the title. Modules read only `graphics_family`; the rest is the host's.
struct AppDescription {
  GraphicsFamily graphics_family = GraphicsFamily::kNone;
  std::uint8_t reserved[3] = {};
  std::uint32_t title_id = 0;
  const char* title_name = nullptr;  // NUL-terminated, owned by the host
};
static_assert(offsetof(AppDescription, graphics_family) == 0);
static_assert(sizeof(AppDescription) == 16 && alignof(AppDescription) == 8);

class IAppInfo : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::IAppInfo";
  static constexpr std::uint32_t kInterfaceVersion = 1;

  // [control thread] The title's description, valid until the module detaches.
  virtual const AppDescription* GetAppDescription() = 0;
};

}  // namespace vek
