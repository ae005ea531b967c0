// Error kinds of the host stand-in's own errors.
//
// The graphics module makes kinds 8 and 12 itself (host/error.h); the host's kinds stay clear of
// them so that a test can tell whose error it got. Every host error has subcode 0.
#pragma once

#include <cstdint>

namespace vek::hostsim {

// A settings group or log category whose name is registered already.
inline constexpr std::uint8_t kErrorKindAlreadyRegistered = 1;
// An unknown settings group or setting key.
inline constexpr std::uint8_t kErrorKindNotFound = 2;
// Setting text that the setting's type does not accept.
inline constexpr std::uint8_t kErrorKindInvalidValue = 3;
// A malformed request: an assignment without '=', a driver configuration that cannot run.
inline constexpr std::uint8_t kErrorKindInvalidArgument = 4;
// A guest address outside guest memory.
inline constexpr std::uint8_t kErrorKindOutOfRange = 5;
// A service configured to fail (a UI system without a surface, a driver that does not start).
inline constexpr std::uint8_t kErrorKindUnavailable = 6;

}  // namespace vek::hostsim
