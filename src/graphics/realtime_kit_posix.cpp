// RealtimeKit over the bus's own socket: a non-blocking Unix socket, each step waited for with
// poll in slices that look at the stop token, each step ending at its own deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/clock.h"
#include "graphics/realtime_kit.h"
#include "graphics/realtime_kit_wire.h"
#include "host/format.h"

namespace vek::gpu::detail {
namespace {

// Kept in the bus's address form, because Open runs it through bus::ParseAddress just like a value
// from the environment.
constexpr const char* kStandardSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// Longer lines or messages than these are no answer to what was asked.
constexpr std::size_t kLongestLine = 4096;
// MessageLength gets this as its limit: a header that announces more than 65536 bytes makes it
// return 0, and Call gives up without waiting for the rest.
constexpr std::size_t kLongestMessage = 64 * 1024;

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusObject = "/org/freedesktop/DBus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

constexpr std::int64_t kNsPerMs = 1'000'000;

// How a wait ended. After kReady the socket is tried again; the other results become an error text
// through WaitedText. kFailed stands both for a failing poll and for a socket that reports an
// error or a hang-up without the readiness asked for.
enum class Waited { kReady, kTimedOut, kStopped, kFailed };

}  // namespace

// The socket and what has come in on it and is not yet taken.
struct RealtimeKit::Link {
  int fd = -1;
  // A read takes whatever has arrived, so this may hold part of a message or several at once. Open
  // and Call erase just what they used; the rest stays for the next look.
  std::vector<std::uint8_t> input;
  ~Link() {
    if (fd >= 0) close(fd);
  }

  // Waits until the socket is ready for `events`, until `deadline` or a stop request.
  Waited WaitFor(short events, std::int64_t deadline, const std::stop_token& stop) const {
    for (;;) {
      // Looked at before the deadline, so a wait that is both stopped and out of time reports the
      // stop. A poll that runs out its slice or is interrupted by a signal comes back here.
      if (stop.stop_requested()) return Waited::kStopped;
      const std::int64_t now = SteadyNow();
      if (now >= deadline) return Waited::kTimedOut;
      const std::int64_t slice = std::min(deadline - now, kBusPollSliceNs);
      pollfd entry{fd, events, 0};
      // Rounded up to whole milliseconds: with 300,000 ns left, (300,000 + 999,999) / 1,000,000
      // gives 1, where plain division would give 0 and the loop would spin until the deadline. A
      // full slice stays 20 ms.
      const int ready = poll(&entry, 1, static_cast<int>((slice + kNsPerMs - 1) / kNsPerMs));
      if (ready < 0 && errno != EINTR) return Waited::kFailed;
      if (ready > 0) {
        // Tested before the hang-up, because a peer may close right after its last bytes: POLLIN
        // together with POLLHUP still means there is something to read.
        if ((entry.revents & events) != 0) return Waited::kReady;
        return Waited::kFailed;  // an error or the peer's hang-up, and nothing to read
      }
    }
  }
};

namespace {

std::string WaitedText(Waited waited, const char* step) {
  switch (waited) {
    case Waited::kTimedOut:
      return Format("no answer to {} within {} ms", step, kBusStepTimeoutNs / kNsPerMs);
    case Waited::kStopped:
      return Format("a stop request ended {}", step);
    case Waited::kFailed:
      return Format("the bus closed the connection during {}", step);
    case Waited::kReady:
      break;
  }
  return {};
}

// A variable that is set but holds no characters counts as unset.
std::string FromEnvironment(const char* name, const char* fallback) {
  const char* const value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

RealtimeKitRoute SystemRealtimeKit() {
  return {FromEnvironment("DBUS_SYSTEM_BUS_ADDRESS", kStandardSystemBus),
          "org.freedesktop.RealtimeKit1",
          "/org/freedesktop/RealtimeKit1",
          "org.freedesktop.RealtimeKit1",
          false,
          "RealtimeKit",
          "system bus"};
}

RealtimeKitRoute PortalRealtime() {
  return {FromEnvironment("DBUS_SESSION_BUS_ADDRESS", ""),
          "org.freedesktop.portal.Desktop",
          "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Realtime",
          true,
          "the portal",
          "session bus"};
}

RealtimeKitRoute DefaultRealtimeKitRoute() {
  return access("/.flatpak-info", F_OK) == 0 ? PortalRealtime() : SystemRealtimeKit();
}

RealtimeKit::RealtimeKit(RealtimeKitRoute route, std::stop_token stop)
    : route_(std::move(route)), stop_(std::move(stop)) {}

// link_ is null when no request was made or Open failed, which delete accepts; otherwise Link's
// destructor closes the socket.
RealtimeKit::~RealtimeKit() { delete link_; }

namespace {

// Sends all `size` bytes or fails. send may take just a part, so the pointer and the size move on
// by what it took, and a full socket buffer is waited out until the caller's deadline. After a
// failure, part of the data may already be on its way.
bool SendAll(RealtimeKit::Link& link, const void* data, std::size_t size, std::int64_t deadline,
             const std::stop_token& stop, const char* step, std::string& error) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE result; a SIGPIPE would by default end the
    // whole host process.
    const ssize_t sent = send(link.fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Waited waited = link.WaitFor(POLLOUT, deadline, stop);
      if (waited != Waited::kReady) {
        error = WaitedText(waited, step);
        return false;
      }
      continue;
    }
    error = Format("the bus closed the connection during {} ({})", step, std::strerror(errno));
    return false;
  }
  return true;
}

// Reads more of the socket into the link's input; false with `error` when nothing came.
bool ReceiveMore(RealtimeKit::Link& link, std::int64_t deadline, const std::stop_token& stop,
                 const char* step, std::string& error) {
  // recv comes before the wait, so bytes already there cost no poll. One successful recv ends the
  // call, however little it brought: the callers look for a whole line or message themselves and
  // call again with the same deadline while it is incomplete.
  for (;;) {
    std::uint8_t chunk[4096];
    const ssize_t got = recv(link.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      link.input.insert(link.input.end(), chunk, chunk + got);
      return true;
    }
    if (got == 0) {
      error = Format("the bus closed the connection during {}", step);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = Format("the bus connection failed during {} ({})", step, std::strerror(errno));
      return false;
    }
    const Waited waited = link.WaitFor(POLLIN, deadline, stop);
    if (waited != Waited::kReady) {
      error = WaitedText(waited, step);
      return false;
    }
  }
}

}  // namespace

bool RealtimeKit::Open(std::string& error) {
  // One attempt per object: the flag is set before any work, so after a failure later requests get
  // the same text at once instead of waiting through the steps again. After a success open_error_
  // is still empty, and `error` is cleared with it.
  if (tried_) {
    error = open_error_;
    return link_ != nullptr;
  }
  tried_ = true;
  const std::optional<bus::SocketAddress> address = bus::ParseAddress(route_.address);
  if (!address) {
    open_error_ = route_.address.empty()
                      ? Format("no {} address", route_.bus)
                      : Format("no Unix socket in the bus address \"{}\"",
                               bus::EscapeText(route_.address));
    error = open_error_;
    return false;
  }
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // An abstract name begins with a NUL byte, which the zeroed structure already holds, so the name
  // itself is copied one byte further in.
  const std::size_t offset = address->abstract ? 1 : 0;
  if (address->name.size() + offset >= sizeof where.sun_path) {
    open_error_ = "the bus's socket name is too long";
    error = open_error_;
    return false;
  }
  std::memcpy(where.sun_path + offset, address->name.data(), address->name.size());
  // A file path counts its closing NUL, an abstract name must not, since there each counted byte
  // belongs to the name. For the standard system socket, 31 characters long, Linux gets 2 + 0 + 31
  // + 1 = 34.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address->name.size() +
                             (address->abstract ? 0 : 1));
  auto link = std::make_unique<Link>();
  link->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (link->fd < 0) {
    open_error_ = Format("no socket ({})", std::strerror(errno));
    error = open_error_;
    return false;
  }

  // Connecting: a full backlog says EAGAIN at once, so the attempt is repeated until the bound.
  const std::string shown = bus::EscapeText(route_.address);
  std::int64_t deadline = SteadyNow() + kBusStepTimeoutNs;
  for (;;) {
    if (connect(link->fd, reinterpret_cast<const sockaddr*>(&where), length) == 0) break;
    if (errno == EINTR) continue;
    // The attempt goes on by itself: POLLOUT tells that it has ended, and SO_ERROR whether it
    // ended well, so both are needed before the socket counts as connected.
    if (errno == EINPROGRESS) {
      const Waited waited = link->WaitFor(POLLOUT, deadline, stop_);
      int failure = 0;
      socklen_t size = sizeof failure;
      if (waited == Waited::kReady &&
          getsockopt(link->fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0) {
        break;
      }
      open_error_ = waited == Waited::kReady || waited == Waited::kFailed
                        ? Format("no {} at {} ({})", route_.bus, shown, std::strerror(failure))
                        : Format("{} ({})", WaitedText(waited, "the connection"), shown);
      error = open_error_;
      return false;
    }
    if (errno == EAGAIN) {
      const std::int64_t now = SteadyNow();
      if (stop_.stop_requested() || now >= deadline) {
        open_error_ = Format("{} ({})",
                             WaitedText(stop_.stop_requested() ? Waited::kStopped
                                                               : Waited::kTimedOut,
                                        "the connection"),
                             shown);
        error = open_error_;
        return false;
      }
      // After EAGAIN no attempt is under way that poll could wait for, so the loop sleeps 1 ms and
      // connects again.
      usleep(1000);
      continue;
    }
    open_error_ = Format("no {} at {} ({})", route_.bus, shown, std::strerror(errno));
    error = open_error_;
    return false;
  }

  // The authentication: EXTERNAL, by the user id the socket carries.
  deadline = SteadyNow() + kBusStepTimeoutNs;
  // The effective id, because that is the one the kernel reports to the bus for the peer of a Unix
  // socket. The request, the answer and the closing line share one deadline.
  const std::string request = bus::AuthRequest(static_cast<std::uint32_t>(geteuid()));
  if (!SendAll(*link, request.data(), request.size(), deadline, stop_, "the authentication",
               open_error_)) {
    error = open_error_;
    return false;
  }
  std::string line;
  for (;;) {
    // The search ends at kLineEnd + 2 to leave out the array's own NUL, which is not part of the
    // line end.
    static constexpr char kLineEnd[] = "\r\n";
    const auto end = std::search(link->input.begin(), link->input.end(), kLineEnd, kLineEnd + 2);
    if (end != link->input.end()) {
      line.assign(link->input.begin(), end);
      link->input.erase(link->input.begin(), end + 2);
      break;
    }
    if (link->input.size() > kLongestLine) {
      open_error_ = "the bus's answer to the authentication is no line";
      error = open_error_;
      return false;
    }
    if (!ReceiveMore(*link, deadline, stop_, "the authentication", open_error_)) {
      error = open_error_;
      return false;
    }
  }
  if (!line.starts_with("OK ")) {
    open_error_ = Format("the bus refused the authentication: {}", bus::EscapeText(line));
    error = open_error_;
    return false;
  }
  if (!SendAll(*link, bus::kAuthBegin.data(), bus::kAuthBegin.size(), deadline, stop_,
               "the authentication", open_error_)) {
    error = open_error_;
    return false;
  }
  // Call works on link_, so it is set before Hello. Until here the unique_ptr owned the link, and
  // each early return closed the socket.
  link_ = link.release();
  // The bus answers nothing else before its Hello.
  if (!Call(kBusService, "Hello", bus::BodyWriter(), open_error_, nullptr)) {
    // The link is dropped and set to null, since a later Open judges success by link_ alone.
    delete link_;
    link_ = nullptr;
    error = open_error_;
    return false;
  }
  return true;
}

bool RealtimeKit::Call(const char* interface, const char* member, const bus::BodyWriter& body,
                       std::string& error, std::optional<std::int64_t>* integer) {
  // Hello is addressed to the bus itself. A property read uses the Properties interface, which
  // differs from kBusService, and so goes to the route's service.
  const bool to_bus = std::strcmp(interface, kBusService) == 0;
  bus::MethodCall call;
  call.destination = to_bus ? kBusService : route_.service;
  call.path = to_bus ? kBusObject : route_.object;
  call.interface = interface;
  call.member = member;
  // Incremented before use, so the first call, Hello, has serial 1; the protocol does not allow 0.
  // The reply names this number.
  call.serial = ++serial_;
  const std::vector<std::uint8_t> bytes = bus::EncodeCall(call, body);
  const std::int64_t deadline = SteadyNow() + kBusStepTimeoutNs;
  const std::string step = Format("{}", member);
  if (!SendAll(*link_, bytes.data(), bytes.size(), deadline, stop_, step.c_str(), error)) {
    return false;
  }
  for (;;) {
    // Whole messages first; anything that is not the reply (a signal such as NameAcquired) is
    // passed over.
    const std::optional<std::size_t> length =
        bus::MessageLength(link_->input.data(), link_->input.size(), kLongestMessage);
    // No value means that fewer bytes than a fixed header are here, so more are read. Zero means
    // that the bytes cannot start an acceptable message; as the stream offers no way to find the
    // next one, the call fails.
    if (length && *length == 0) {
      error = Format("the bus sent no message in answer to {}", member);
      return false;
    }
    if (length && link_->input.size() >= *length) {
      const std::optional<bus::Message> message = bus::DecodeMessage(link_->input.data(), *length);
      link_->input.erase(link_->input.begin(),
                         link_->input.begin() + static_cast<std::ptrdiff_t>(*length));
      if (!message) {
        error = Format("the bus sent a malformed message in answer to {}", member);
        return false;
      }
      // This also passes over the late answer to an earlier call that ran into its deadline: with
      // serial 3 given up and serial 4 waiting, a reply to 3 is dropped here and not taken for the
      // answer to 4.
      if (message->reply_serial != call.serial) continue;
      if (message->type == bus::MessageType::kMethodReturn) {
        if (integer != nullptr) *integer = message->first_integer;
        return true;
      }
      if (message->type == bus::MessageType::kError) {
        error = message->first_string
                    ? Format("{}: {}", bus::EscapeText(message->error_name),
                             bus::EscapeText(*message->first_string))
                    : bus::EscapeText(message->error_name);
        return false;
      }
      continue;
    }
    if (!ReceiveMore(*link_, deadline, stop_, step.c_str(), error)) return false;
  }
}

std::optional<std::int64_t> RealtimeKit::IntegerProperty(const char* property, std::string& error) {
  if (!Open(error)) return std::nullopt;
  bus::BodyWriter body;
  // Get takes the interface that owns the property, then the property's name. The value comes back
  // in a variant, which DecodeMessage unwraps.
  body.String(route_.interface);
  body.String(property);
  std::optional<std::int64_t> value;
  if (!Call(kProperties, "Get", body, error, &value)) return std::nullopt;
  if (!value) error = Format("its {} is no integer", property);
  return value;
}

RealtimeKitAnswer RealtimeKit::MakeThreadRealtime(std::uint64_t thread, std::uint32_t priority) {
  RealtimeKitAnswer answer;
  if (!Open(answer.error)) return answer;
  bus::BodyWriter body;
  // The argument order makes the signature the method expects: \"tu\" for RealtimeKit, \"ttu\" for
  // the portal with the process id in front.
  if (route_.with_process) body.Uint64(static_cast<std::uint64_t>(getpid()));
  body.Uint64(thread);
  body.Uint32(priority);
  answer.granted = Call(route_.interface,
                        route_.with_process ? "MakeThreadRealtimeWithPID" : "MakeThreadRealtime",
                        body, answer.error, nullptr);
  return answer;
}

RealtimeKitAnswer RealtimeKit::MakeThreadHighPriority(std::uint64_t thread, std::int32_t nice) {
  RealtimeKitAnswer answer;
  if (!Open(answer.error)) return answer;
  bus::BodyWriter body;
  // As in MakeThreadRealtime, but the nice value is signed: \"ti\", or \"tti\" for the portal.
  if (route_.with_process) body.Uint64(static_cast<std::uint64_t>(getpid()));
  body.Uint64(thread);
  body.Int32(nice);
  answer.granted =
      Call(route_.interface,
           route_.with_process ? "MakeThreadHighPriorityWithPID" : "MakeThreadHighPriority", body,
           answer.error, nullptr);
  return answer;
}

}  // namespace vek::gpu::detail
