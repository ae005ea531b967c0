// The few pieces of the D-Bus wire protocol that a RealtimeKit request needs, pure: the
// authentication's lines, a method call's bytes, and a reply's header and first argument read back.
// The bus itself (its socket, the deadlines of each step) is realtime_kit_posix.cpp's.
//
// A message is a 16-byte fixed header (byte order, type, flags, version 1, body length, serial), an
// array of header fields (code, variant), padding to 8 and the body; every value is aligned to its
// own size inside the message. Messages are written little-endian; replies are read in either order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::gpu::detail::bus {

enum class MessageType : std::uint8_t {
  kInvalid = 0,
  kMethodCall = 1,
  kMethodReturn = 2,
  kError = 3,
  kSignal = 4,
};

// The body of a call, written in order: each argument aligned to its size.
class BodyWriter {
 public:
  void Uint32(std::uint32_t value);
  void Int32(std::int32_t value);
  void Uint64(std::uint64_t value);
  void String(std::string_view value);
  // A variant holding the integer `value` of the D-Bus type `type` ('i', 'u', 'x' or 't').
  void IntegerVariant(char type, std::int64_t value);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  const std::string& Signature() const { return signature_; }

 private:
  void Align(std::size_t to);
  std::vector<std::uint8_t> bytes_;
  std::string signature_;
};

struct MethodCall {
  std::string_view destination;
  std::string_view path;
  std::string_view interface;
  std::string_view member;
  std::uint32_t serial = 1;
};
// The whole message of `call` with `body`.
std::vector<std::uint8_t> EncodeCall(const MethodCall& call, const BodyWriter& body);

// A reply, as a bus or a service sends it: a method return or an error to call `reply_serial`.
struct Reply {
  MessageType type = MessageType::kMethodReturn;
  std::uint32_t serial = 1;
  std::uint32_t reply_serial = 0;
  std::string_view error_name;  // with kError
};
std::vector<std::uint8_t> EncodeReply(const Reply& reply, const BodyWriter& body);

// What a reply carries, of what a caller looks at.
struct Message {
  MessageType type = MessageType::kInvalid;
  std::uint32_t serial = 0;
  std::optional<std::uint32_t> reply_serial;
  std::string error_name;  // with kError
  std::string signature;   // of the body
  std::string member;      // of a call or signal
  std::string destination;
  std::string path;
  std::string interface;
  // The body's first argument, where it is a string (an error's message) or an integer, bare or
  // in a variant (a property's value).
  std::optional<std::string> first_string;
  std::optional<std::int64_t> first_integer;
  // Every argument of a plain type, in order, the integers and the strings apart.
  std::vector<std::int64_t> integers;
  std::vector<std::string> strings;
};

// The length of the whole message that `bytes` begins with, once its fixed header is there
// (std::nullopt: fewer than 16 bytes yet); 0 when the header is no message's or its length is
// beyond `limit`.
std::optional<std::size_t> MessageLength(const std::uint8_t* bytes, std::size_t size,
                                         std::size_t limit);
// Reads the message of exactly `size` bytes; std::nullopt when it is malformed.
std::optional<Message> DecodeMessage(const std::uint8_t* bytes, std::size_t size);

// The authentication: the client's first bytes (a NUL, then AUTH EXTERNAL with its user id in hex
// of its decimal digits) and, after the server's OK, BEGIN.
std::string AuthRequest(std::uint32_t uid);
inline constexpr std::string_view kAuthBegin = "BEGIN\r\n";

// A bus address's socket: "unix:path=P" or "unix:abstract=N" (with %-escapes), the first of a
// list separated by ';' that names one. `abstract` says whether the name is in the abstract
// namespace.
struct SocketAddress {
  std::string name;
  bool abstract = false;
};
std::optional<SocketAddress> ParseAddress(std::string_view address);

// A text from the bus made safe for a log line: bytes outside printable ASCII as \xNN, and cut to
// `limit` bytes of the text with a note of how long it was.
inline constexpr std::size_t kLoggedTextLimit = 200;
std::string EscapeText(std::string_view text, std::size_t limit = kLoggedTextLimit);

}  // namespace vek::gpu::detail::bus
