// RealtimeKit's MakeThreadHighPriority over the system bus, through libdbus-1 loaded at run time.
//
// The few libdbus calls used are declared here, as the library's C interface has them; the library
// is opened once per process and never closed: it keeps process-wide state (its locks, and any
// shared bus connection a host made through it), which an unload under a host's feet would break.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "graphics/realtime_kit.h"
#include "host/format.h"

namespace vek::gpu::detail {
namespace {

// libdbus's C interface: opaque handles, its error record, and the values used of its enums.
struct DBusConnection;
struct DBusMessage;
struct DBusError {
  const char* name;
  const char* message;
  unsigned int dummy_bits;  // five one-bit fields in the library's header
  void* padding;
};
static_assert(sizeof(DBusError) == 4 * sizeof(void*));
using DBusBool = std::uint32_t;
constexpr int kBusSystem = 1;     // DBUS_BUS_SYSTEM
constexpr int kTypeInvalid = 0;   // DBUS_TYPE_INVALID: the end of an argument list
constexpr int kTypeInt32 = 'i';   // DBUS_TYPE_INT32
constexpr int kTypeUint64 = 't';  // DBUS_TYPE_UINT64

constexpr const char* kLibrary = "libdbus-1.so.3";
constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";

struct DBusApi {
  void (*error_init)(DBusError*) = nullptr;
  void (*error_free)(DBusError*) = nullptr;
  void (*set_change_sigpipe)(DBusBool) = nullptr;
  DBusConnection* (*bus_get_private)(int, DBusError*) = nullptr;
  void (*set_exit_on_disconnect)(DBusConnection*, DBusBool) = nullptr;
  void (*connection_close)(DBusConnection*) = nullptr;
  void (*connection_unref)(DBusConnection*) = nullptr;
  DBusMessage* (*new_method_call)(const char*, const char*, const char*, const char*) = nullptr;
  DBusBool (*append_args)(DBusMessage*, int, ...) = nullptr;
  DBusMessage* (*send_with_reply_and_block)(DBusConnection*, DBusMessage*, int,
                                            DBusError*) = nullptr;
  void (*message_unref)(DBusMessage*) = nullptr;
  bool loaded = false;
};

template <class Fn>
bool Resolve(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

DBusApi Load() {
  DBusApi api;
  void* const library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return api;
  api.loaded =
      Resolve(library, "dbus_error_init", api.error_init) &&
      Resolve(library, "dbus_error_free", api.error_free) &&
      Resolve(library, "dbus_connection_set_change_sigpipe", api.set_change_sigpipe) &&
      Resolve(library, "dbus_bus_get_private", api.bus_get_private) &&
      Resolve(library, "dbus_connection_set_exit_on_disconnect", api.set_exit_on_disconnect) &&
      Resolve(library, "dbus_connection_close", api.connection_close) &&
      Resolve(library, "dbus_connection_unref", api.connection_unref) &&
      Resolve(library, "dbus_message_new_method_call", api.new_method_call) &&
      Resolve(library, "dbus_message_append_args", api.append_args) &&
      Resolve(library, "dbus_connection_send_with_reply_and_block",
              api.send_with_reply_and_block) &&
      Resolve(library, "dbus_message_unref", api.message_unref);
  return api;
}

// [any thread] The library's calls, looked up by the first caller; a second caller waits for the
// first (a function-local static). The record holds plain pointers: nothing runs at exit.
const DBusApi& Api() {
  static const DBusApi api = Load();
  return api;
}

std::string Describe(const DBusError& error) {
  if (error.name == nullptr) return "no reason given";
  return error.message != nullptr ? Format("{}: {}", error.name, error.message)
                                  : std::string(error.name);
}

}  // namespace

RealtimeKitAnswer AskRealtimeKitForNice(std::uint64_t thread, int nice) {
  RealtimeKitAnswer answer;
  const DBusApi& api = Api();
  if (!api.loaded) {
    answer.error = Format("no D-Bus client library ({})", kLibrary);
    return answer;
  }
  // The host's signal handling is its own: libdbus would otherwise ignore SIGPIPE for the whole
  // process at its first connection (it sends with MSG_NOSIGNAL on Linux either way).
  api.set_change_sigpipe(0);
  DBusError error;
  api.error_init(&error);
  DBusConnection* const bus = api.bus_get_private(kBusSystem, &error);
  if (bus == nullptr) {
    answer.error = Format("no system bus ({})", Describe(error));
    api.error_free(&error);
    return answer;
  }
  // By default a lost bus ends the process.
  api.set_exit_on_disconnect(bus, 0);
  DBusMessage* const call =
      api.new_method_call(kService, kObject, kService, "MakeThreadHighPriority");
  std::uint64_t thread_arg = thread;
  std::int32_t nice_arg = nice;
  DBusMessage* reply = nullptr;
  if (call == nullptr ||
      !api.append_args(call, kTypeUint64, &thread_arg, kTypeInt32, &nice_arg, kTypeInvalid)) {
    answer.error = "out of memory for the request";
  } else {
    reply = api.send_with_reply_and_block(bus, call, kRealtimeKitTimeoutMs, &error);
    if (reply == nullptr) answer.error = Describe(error);
  }
  answer.granted = reply != nullptr;
  if (reply != nullptr) api.message_unref(reply);
  if (call != nullptr) api.message_unref(call);
  api.error_free(&error);
  api.connection_close(bus);
  api.connection_unref(bus);
  return answer;
}

}  // namespace vek::gpu::detail
