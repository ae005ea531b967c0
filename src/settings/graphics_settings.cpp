/*
 * Builds the settings group's members, each from the owner, a key, a default and a help text, and
 * records bounds and presentation codes for some of them. The order of work matters: members are
 * initialised in the order the header declares them, and After slips the completion of one member
 * in before the next is constructed. Nothing here reads a value; readers call Get() on the
 * members.
 */
#include "settings/graphics_settings.h"

#include <cstdint>
#include <string_view>

namespace vek::gpu {
namespace {

// How the host presents a value (SettingConstraints::code): a scale factor, a choice among names.
constexpr std::uint8_t kScaleFactorCode = 1;
constexpr std::uint8_t kChoiceCode = 2;

constexpr std::string_view kOwnerName = "gpu";

constexpr std::string_view kDriverHelp =
    "Graphics driver within the title's family. Values are d3d12, vulkan, null, none for no driver "
    "in an app that does not require one, or any for d3d12 on Windows and vulkan elsewhere";
constexpr std::string_view kVsyncHelp = "Wait for vertical blank when presenting";
constexpr std::string_view kFrameLimitHelp = "Most presents per second, 0 for no limit";
constexpr std::string_view kPaceToGuestVblankHelp =
    "Present each title frame a fixed time after the guest vblank it follows, as the console's "
    "display flip does, instead of as soon as it is finished";
constexpr std::string_view kPacingOffsetHelp =
    "Present each paced frame this many microseconds after the guest vblank it follows, 0 for the "
    "next vblank. Frames that finish later wait a whole extra vblank";
constexpr std::string_view kPacingStatsHelp =
    "Log paced present intervals and vblanks without a new frame every 5 seconds";
constexpr std::string_view kResolutionScaleXHelp = "Draw resolution scale X";
constexpr std::string_view kResolutionScaleYHelp = "Draw resolution scale Y";
constexpr std::string_view kAnisotropicOverrideHelp =
    "Anisotropic filtering, -1 for the title's choice, 0 for off, 1 to 5 for 1x to 16x";

// Runs `finish` on the member built just before and hands back the owner, for the next member's
// initialiser: so each setting is complete before the next one reaches the base library.
template <typename F>
SettingOwner& After(SettingOwner& owner, F&& finish) {
  // The lambda may touch only members declared earlier, since later ones are not constructed yet.
  // The owner is a base class, complete before the first member, so it can be handed on here.
  finish();
  return owner;
}

}  // namespace

// The bounds of frame_limit, for example, are set while the first argument of
// present_pace_to_guest_vblank is evaluated, so before that member's constructor runs. Reordering
// members in the header means moving these lambdas too.
GraphicsSettings::GraphicsSettings()
    : SettingOwner(kOwnerName),
      driver(*this, "driver", "any", kDriverHelp, kChoiceCode),
      vsync(*this, "vsync", true, kVsyncHelp),
      frame_limit(*this, "frame_limit", 0.0, kFrameLimitHelp),
      present_pace_to_guest_vblank(After(*this, [this] { frame_limit.SetRange(0.0, 1000.0); }),
                                   "present_pace_to_guest_vblank", true, kPaceToGuestVblankHelp),
      present_pacing_offset_us(*this, "present_pacing_offset_us", 5000, kPacingOffsetHelp),
      present_pacing_stats(After(*this, [this] { present_pacing_offset_us.SetRange(0, 100000); }),
                           "present_pacing_stats", false, kPacingStatsHelp),
      resolution_scale_x(*this, "resolution_scale_x", 1, kResolutionScaleXHelp),
      resolution_scale_y(After(*this,
                               [this] {
                                 // Recorded for the host only: the text "9" still parses, and
                                 // after Commit Get() returns 9.
                                 resolution_scale_x.SetRange(1, 8);
                                 resolution_scale_x.SetConstraintCode(kScaleFactorCode);
                               }),
                         "resolution_scale_y", 1, kResolutionScaleYHelp),
      anisotropic_override(After(*this,
                                 [this] {
                                   resolution_scale_y.SetRange(1, 8);
                                   resolution_scale_y.SetConstraintCode(kScaleFactorCode);
                                 }),
                           "anisotropic_override", 3, kAnisotropicOverrideHelp) {
  // No member follows to carry an After, so the last setting is completed in the body. Its default
  // 3 means 4x, as 1 to 5 double from 1x to 16x.
  anisotropic_override.SetRange(-1, 5);
}

GraphicsSettings::~GraphicsSettings() = default;

}  // namespace vek::gpu
