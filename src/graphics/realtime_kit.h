// A client of RealtimeKit, the D-Bus system service that lowers a thread's nice value (or gives it
// a real-time policy) for a process that may not do so itself, as desktops run it for audio and
// games. The D-Bus client library (libdbus-1.so.3) is loaded at run time, on first use, so that the
// module needs no library of its own at load; a machine without it, without a system bus or
// without the service simply gets a refusal. Linux only (realtime_kit_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace vek::gpu::detail {

// How long a request waits for RealtimeKit's answer (it asks polkit, which answers at once for a
// process that may not be prompted).
inline constexpr int kRealtimeKitTimeoutMs = 1000;

struct RealtimeKitAnswer {
  bool granted = false;
  std::string error;  // when not granted: what failed, with D-Bus's own error where there is one
};

// [any thread; blocks for the bus and the service's answer] Asks RealtimeKit to set the nice value
// of `thread` (a kernel thread id of this process) to `nice`. The system bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names, or the standard one; the connection is private and closed again,
// so a host's own D-Bus connections are left alone.
RealtimeKitAnswer AskRealtimeKitForNice(std::uint64_t thread, int nice);

}  // namespace vek::gpu::detail
