// The graphics module's settings group "gpu": the host graphics driver, presentation (vertical
// sync, frame limit, pacing to the guest's vertical blank and its statistics), and the draw
// resolution scale and anisotropic filtering that drivers apply.
//
// One group lives in each graphics system. The host's settings registry parses, commits, renders
// and notifies the values; the module only reads them through Get(). The class is exported, so code
// outside the module can make and destroy a group of its own.
#pragma once

#include <string>

#include "host/settings.h"
#include "interfaces/vekgpu_export.h"
#include "settings/setting.h"

namespace vek::gpu {

class VEKGPU_API GraphicsSettings : public SettingOwner {
 public:
  // [the thread that makes the graphics system, before the group is shared] Builds the nine
  // settings at their defaults, in declaration order; they reach the base library in that order.
  GraphicsSettings();
  // [the thread that built it, after the presentation thread has been joined] Destroys the
  // settings, last member first, then the owner base.
  ~GraphicsSettings() override;

  // Each member is a setting named after its key. Read the live values with Get() from any thread;
  // the scalar reads take no lock. Each member guards itself; the group has no lock of its own.

  // Read by DriverName and at module start; judged only there.
  Setting<std::string> driver;
  // Read by the host and drivers, not by the module.
  Setting<bool> vsync;
  // Read by the presentation loop (presentation thread).
  Setting<double> frame_limit;
  Setting<bool> present_pace_to_guest_vblank;
  Setting<int> present_pacing_offset_us;
  Setting<bool> present_pacing_stats;
  // Read by the host and drivers, not by the module.
  Setting<int> resolution_scale_x;
  Setting<int> resolution_scale_y;
  Setting<int> anisotropic_override;
};

}  // namespace vek::gpu
