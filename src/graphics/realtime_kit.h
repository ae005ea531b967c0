// A client of RealtimeKit, the D-Bus system service that gives a thread a real-time policy or a
// lower nice value for a process that may not do so itself, as desktops run it for audio and games;
// inside a sandbox (Flatpak), the desktop portal's Realtime interface on the session bus, which
// hands the same requests on. The client speaks the bus's wire protocol itself over the socket
// (realtime_kit_wire.h): it needs no library, and a machine without a bus or without the service
// simply gets a refusal.
//
// Every step of the exchange (connecting, the authentication, the bus's Hello, each call) has its
// own bound, kBusStepTimeoutNs, and the waits inside a step look at the stop token every
// kBusPollSliceNs: a bus that accepts the connection and never answers, or answers the
// authentication and then stays silent, costs the caller at most one bound, and a stop request is
// seen within one slice. An answer is only the service's word: whoever asks reads back what the
// thread's scheduling became. Linux only (realtime_kit_posix.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "graphics/realtime_kit_wire.h"

namespace vek::gpu::detail {

// The longest any one step of the exchange waits; RealtimeKit asks polkit, which answers at once
// for a process that may not be prompted.
inline constexpr std::int64_t kBusStepTimeoutNs = 1'000'000'000;
// How often a waiting step looks at the stop token.
inline constexpr std::int64_t kBusPollSliceNs = 20'000'000;

// Where the requests go: the bus, the service and its methods' interface.
struct RealtimeKitRoute {
  std::string address;      // the bus's address, as DBUS_*_BUS_ADDRESS gives it
  const char* service;      // the destination's bus name
  const char* object;       // its object path
  const char* interface;    // of the methods and the properties
  bool with_process;        // the portal's methods take the process id before the thread's
  const char* name;         // for the log: "RealtimeKit" or "the portal"
  const char* bus;          // for the log: "system bus" or "session bus"
};

// RealtimeKit on the system bus: DBUS_SYSTEM_BUS_ADDRESS, or the standard socket.
RealtimeKitRoute SystemRealtimeKit();
// The portal on the session bus (DBUS_SESSION_BUS_ADDRESS).
RealtimeKitRoute PortalRealtime();
// Inside a Flatpak sandbox (/.flatpak-info exists) the portal, elsewhere RealtimeKit.
RealtimeKitRoute DefaultRealtimeKitRoute();

struct RealtimeKitAnswer {
  bool granted = false;  // the service answered with success (not yet proof: read it back)
  std::string error;     // when not granted: what failed, with the service's error, escaped
};

// One private connection to the bus, opened at the first request and closed with the object, so
// that a host's own D-Bus connections are left alone. Owned and used by one thread.
class RealtimeKit {
 public:
  // `stop` ends any wait within kBusPollSliceNs; a default token never does.
  explicit RealtimeKit(RealtimeKitRoute route, std::stop_token stop = {});
  ~RealtimeKit();
  RealtimeKit(const RealtimeKit&) = delete;
  RealtimeKit& operator=(const RealtimeKit&) = delete;

  // [owner; blocks for the bus and the service, each step bounded] A property of the service that
  // is an integer (MaxRealtimePriority, RTTimeUSecMax, MinNiceLevel); std::nullopt with `error`.
  std::optional<std::int64_t> IntegerProperty(const char* property, std::string& error);
  // [owner; blocks likewise] SCHED_RR at `priority` for `thread`, a kernel thread id of this
  // process (MakeThreadRealtime, or the portal's MakeThreadRealtimeWithPID).
  RealtimeKitAnswer MakeThreadRealtime(std::uint64_t thread, std::uint32_t priority);
  // [owner; blocks likewise] Nice value `nice` for `thread` (MakeThreadHighPriority...).
  RealtimeKitAnswer MakeThreadHighPriority(std::uint64_t thread, std::int32_t nice);

  const RealtimeKitRoute& route() const { return route_; }

  struct Link;  // the socket, the system's side

 private:
  // Connects, authenticates and says Hello, once; afterwards the first failure's text.
  bool Open(std::string& error);
  // Sends a call and waits for its reply; true on a method return, which `integer` gets the
  // first argument of where it has one.
  bool Call(const char* interface, const char* member, const bus::BodyWriter& body,
            std::string& error,
            std::optional<std::int64_t>* integer);

  RealtimeKitRoute route_;
  std::stop_token stop_;
  Link* link_ = nullptr;
  bool tried_ = false;
  std::string open_error_;
  std::uint32_t serial_ = 0;
};

}  // namespace vek::gpu::detail
