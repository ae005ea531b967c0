/*
 * Turns D-Bus calls and replies into bytes and back, and builds the texts needed before the first
 * message: the authentication request and the parsed socket address. To send, a BodyWriter
 * collects the arguments and their signature together, and Encode puts the header in front. To
 * receive, MessageLength tells from the first 16 bytes how much belongs to a message, and
 * DecodeMessage takes apart exactly that much through a Reader whose failure sticks. Nothing here
 * touches a socket or keeps state between calls. EscapeText makes foreign bytes printable for logs
 * and errors.
 */
#include "graphics/realtime_kit_wire.h"

#include <cstring>

#include "host/format.h"

namespace vek::gpu::detail::bus {
namespace {

// Four single bytes and three 32-bit numbers: the body's length, the serial and the length of the
// header fields.
constexpr std::size_t kFixedHeader = 16;
constexpr std::uint8_t kVersion = 1;

// Header field codes.
constexpr std::uint8_t kFieldPath = 1;
constexpr std::uint8_t kFieldInterface = 2;
constexpr std::uint8_t kFieldMember = 3;
constexpr std::uint8_t kFieldErrorName = 4;
constexpr std::uint8_t kFieldReplySerial = 5;
constexpr std::uint8_t kFieldDestination = 6;
constexpr std::uint8_t kFieldSignature = 8;

// Rounds `at` up to a multiple of `to`: 13 to 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t Padded(std::size_t at, std::size_t to) { return (at + to - 1) / to * to; }

// Writes little-endian values into a message, each aligned from the message's start.
class Writer {
 public:
  void Align(std::size_t to) { bytes.resize(Padded(bytes.size(), to), 0); }
  void Byte(std::uint8_t value) { bytes.push_back(value); }
  void Uint32(std::uint32_t value) {
    Align(4);
    // Shifting gives the lowest byte first whatever the host's own byte order, which matches the
    // 'l' that Encode writes.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void Uint64(std::uint64_t value) {
    Align(8);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void String(std::string_view value) {
    Uint32(static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
  }
  // Unlike a string's, a signature's length is a single byte and needs no alignment; it can
  // therefore be 255 at most.
  void Signature(std::string_view value) {
    Byte(static_cast<std::uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
  }
  std::vector<std::uint8_t> bytes;
};

// Reads values of a message in its byte order; every read past the end fails and stays failed.
class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size, bool big_endian)
      : bytes_(bytes), size_(size), big_(big_endian) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  bool Align(std::size_t to) {
    const std::size_t next = Padded(at_, to);
    // The position is left alone on failure, so at_ never exceeds size_; Text relies on that when
    // it subtracts the two.
    if (next > size_) return Fail();
    at_ = next;
    return true;
  }
  std::uint8_t Byte() {
    if (!ok_ || at_ + 1 > size_) return Fail(), 0;
    return bytes_[at_++];
  }
  std::uint64_t Unsigned(std::size_t width) {
    if (!ok_ || !Align(width) || at_ + width > size_) return Fail(), 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // The most significant byte is taken first in either order. The bytes 01 02 00 00 give
      // 0x0201 = 513 as little-endian and 0x01020000 as big-endian.
      const std::size_t index = big_ ? i : width - 1 - i;
      value = (value << 8) | bytes_[at_ + index];
    }
    at_ += width;
    return value;
  }
  std::string String() {
    const std::uint64_t length = Unsigned(4);
    return Text(length);
  }
  std::string Signature() { return Text(Byte()); }

 private:
  std::string Text(std::uint64_t length) {
    // The length comes from the message, so it is compared with what is left before it is used as
    // an index. One more byte is needed for the closing NUL, which is not counted in the length
    // but must be there.
    if (!ok_ || length + 1 > size_ - at_ || bytes_[at_ + length] != 0) {
      return Fail(), std::string();
    }
    std::string text(reinterpret_cast<const char*>(bytes_ + at_), length);
    at_ += length + 1;
    return text;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  bool big_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Reads one value of the single complete type `type` as an integer or a string, where it is one;
// false where the type is one this reader does not take apart.
bool ReadFirst(Reader& reader, char type, Message& message) {
  // A read past the end still stores a value, 0 or an empty text, and returns true, so callers
  // must also ask reader.ok(). For an unknown type nothing is consumed, and whatever follows it
  // cannot be located.
  switch (type) {
    case 'y':
      message.first_integer = reader.Byte();
      return true;
    case 'b':
    case 'u':
      message.first_integer = static_cast<std::int64_t>(reader.Unsigned(4));
      return true;
    case 'i':
      // Narrowed to 32 bits with a sign before widening: 0xFFFFFFF1 becomes -15, where the 'u'
      // case would give 4294967281.
      message.first_integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(reader.Unsigned(4)));
      return true;
    case 'x':
    case 't':
      message.first_integer = static_cast<std::int64_t>(reader.Unsigned(8));
      return true;
    case 's':
    case 'o':
      message.first_string = reader.String();
      return true;
    case 'g':
      message.first_string = reader.Signature();
      return true;
    default:
      return false;
  }
}

}  // namespace

// Padding is counted from the body's start, not the message's. Both agree because Encode starts
// the body at a multiple of 8, the largest alignment used.
void BodyWriter::Align(std::size_t to) { bytes_.resize(Padded(bytes_.size(), to), 0); }

void BodyWriter::Uint32(std::uint32_t value) {
  Align(4);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  signature_ += 'u';
}

void BodyWriter::Int32(std::int32_t value) {
  Uint32(static_cast<std::uint32_t>(value));
  // Uint32 has just appended 'u'; the bytes are the same for both types, so replacing the letter
  // is enough. String does likewise for its length.
  signature_.back() = 'i';
}

void BodyWriter::Uint64(std::uint64_t value) {
  Align(8);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  signature_ += 't';
}

void BodyWriter::String(std::string_view value) {
  Uint32(static_cast<std::uint32_t>(value.size()));
  signature_.back() = 's';
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  bytes_.push_back(0);
}

// A variant carries its own signature (length 1, the type, a NUL) before the value. At the start
// of a body, type 'i' takes bytes 0 to 2, one byte of padding, and the value in bytes 4 to 7.
// Types other than 'x' and 't' are written as 4 bytes, so `type` must be one of that width.
void BodyWriter::IntegerVariant(char type, std::int64_t value) {
  bytes_.push_back(1);
  bytes_.push_back(static_cast<std::uint8_t>(type));
  bytes_.push_back(0);
  const std::size_t width = type == 'x' || type == 't' ? 8 : 4;
  Align(width);
  for (std::size_t i = 0; i < width; ++i) {
    bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
  signature_ += 'v';
}

namespace {

// The fixed header and the header fields that `fill` writes, padded to 8, then the body.
template <class Fill>
std::vector<std::uint8_t> Encode(MessageType type, std::uint32_t serial, const BodyWriter& body,
                                 Fill fill) {
  Writer out;
  out.Byte('l');
  out.Byte(static_cast<std::uint8_t>(type));
  out.Byte(0);  // flags: a reply is wanted, and the bus may start the service
  out.Byte(kVersion);
  out.Uint32(static_cast<std::uint32_t>(body.Bytes().size()));
  out.Uint32(serial);
  out.Uint32(0);  // the fields' length, filled in below
  const std::size_t fields_begin = out.bytes.size();
  // A header field is a code followed by a variant, and starts at a multiple of 8. Object paths
  // and strings have the same layout; a signature has the short length.
  const auto field = [&](std::uint8_t code, char field_type, std::string_view value) {
    out.Align(8);
    out.Byte(code);
    out.Signature(std::string_view(&field_type, 1));
    if (field_type == 'g') {
      out.Signature(value);
    } else {
      out.String(value);
    }
  };
  const auto number = [&](std::uint8_t code, std::uint32_t value) {
    out.Align(8);
    out.Byte(code);
    out.Signature("u");
    out.Uint32(value);
  };
  fill(field, number);
  if (!body.Signature().empty()) field(kFieldSignature, 'g', body.Signature());
  // Padding between fields counts, the padding after the last one does not, so the length is taken
  // before the Align below. It goes to offset 12, behind the four single bytes, the body's length
  // and the serial.
  const auto fields_length = static_cast<std::uint32_t>(out.bytes.size() - fields_begin);
  for (int i = 0; i < 4; ++i) {
    out.bytes[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fields_length >> (8 * i));
  }
  out.Align(8);
  out.bytes.insert(out.bytes.end(), body.Bytes().begin(), body.Bytes().end());
  return out.bytes;
}

}  // namespace

std::vector<std::uint8_t> EncodeCall(const MethodCall& call, const BodyWriter& body) {
  return Encode(MessageType::kMethodCall, call.serial, body, [&](auto field, auto) {
    field(kFieldPath, 'o', call.path);
    if (!call.interface.empty()) field(kFieldInterface, 's', call.interface);
    field(kFieldMember, 's', call.member);
    if (!call.destination.empty()) field(kFieldDestination, 's', call.destination);
  });
}

std::vector<std::uint8_t> EncodeReply(const Reply& reply, const BodyWriter& body) {
  return Encode(reply.type, reply.serial, body, [&](auto field, auto number) {
    if (reply.type == MessageType::kError) field(kFieldErrorName, 's', reply.error_name);
    number(kFieldReplySerial, reply.reply_serial);
  });
}

std::optional<std::size_t> MessageLength(const std::uint8_t* bytes, std::size_t size,
                                         std::size_t limit) {
  // Three outcomes: no value while the fixed header is incomplete, 0 for bytes that are no message
  // or exceed `limit`, otherwise the whole length, which may be more than `size`. With 109 bytes
  // of fields and a body of 5, that is 16 + 109 = 125, padded to 128, plus 5 = 133.
  if (size < kFixedHeader) return std::nullopt;
  if ((bytes[0] != 'l' && bytes[0] != 'B') || bytes[3] != kVersion) return 0;
  Reader reader(bytes, kFixedHeader, bytes[0] == 'B');
  (void)reader.Unsigned(4);
  const std::uint64_t body = reader.Unsigned(4);
  (void)reader.Unsigned(4);
  const std::uint64_t fields = reader.Unsigned(4);
  const std::uint64_t total = Padded(kFixedHeader + fields, 8) + body;
  if (fields > limit || body > limit || total > limit) return 0;
  return static_cast<std::size_t>(total);
}

std::optional<Message> DecodeMessage(const std::uint8_t* bytes, std::size_t size) {
  // The buffer must hold exactly one message, neither cut short nor followed by other bytes.
  const std::optional<std::size_t> length = MessageLength(bytes, size, size);
  if (!length || *length != size) return std::nullopt;
  Reader reader(bytes, size, bytes[0] == 'B');
  Message message;
  (void)reader.Byte();
  message.type = static_cast<MessageType>(reader.Byte());
  (void)reader.Byte();
  (void)reader.Byte();
  const std::uint64_t body_length = reader.Unsigned(4);
  message.serial = static_cast<std::uint32_t>(reader.Unsigned(4));
  const std::uint64_t fields_length = reader.Unsigned(4);
  const std::size_t fields_end = reader.at() + fields_length;
  while (reader.ok() && reader.at() < fields_end) {
    if (!reader.Align(8) || reader.at() >= fields_end) break;
    const std::uint8_t code = reader.Byte();
    const std::string type = reader.Signature();
    if (type.size() != 1) return std::nullopt;
    Message value;
    // A field with an unknown code is still read, to get past it. One whose type cannot be read
    // makes the message invalid, because its end is unknown.
    if (!ReadFirst(reader, type[0], value)) return std::nullopt;
    switch (code) {
      case kFieldErrorName:
        message.error_name = value.first_string.value_or("");
        break;
      case kFieldReplySerial:
        if (value.first_integer) message.reply_serial = static_cast<std::uint32_t>(*value.first_integer);
        break;
      case kFieldSignature:
        message.signature = value.first_string.value_or("");
        break;
      case kFieldMember:
        message.member = value.first_string.value_or("");
        break;
      case kFieldPath:
        message.path = value.first_string.value_or("");
        break;
      case kFieldInterface:
        message.interface = value.first_string.value_or("");
        break;
      case kFieldDestination:
        message.destination = value.first_string.value_or("");
        break;
      default:
        break;
    }
  }
  // The fields must end just where the header said; a value that runs beyond that point is refused
  // although its bytes were there.
  if (!reader.ok() || reader.at() != fields_end) return std::nullopt;
  if (!reader.Align(8) || size - reader.at() != body_length) return std::nullopt;
  // The arguments of plain types, up to the first one of another type.
  for (char type : message.signature) {
    // One level of variant is opened, so a Get reply with signature \"v\" around an 'i' yields a
    // plain integer.
    if (type == 'v') {
      const std::string inner = reader.Signature();
      if (!reader.ok() || inner.size() != 1) break;
      type = inner[0];
    }
    Message value;
    // Stopping here is no failure: the message is returned with the arguments read so far. For
    // signature \"sas\" that is the first string, as 'a' is not taken apart.
    if (!ReadFirst(reader, type, value) || !reader.ok()) break;
    if (value.first_integer) message.integers.push_back(*value.first_integer);
    if (value.first_string) message.strings.push_back(std::move(*value.first_string));
    if (message.integers.size() + message.strings.size() == 1) {
      // The sum is 1 just after the first argument, so a later integer never passes for the first.
      // The text was moved into `strings` and is copied back from there.
      message.first_integer = value.first_integer;
      if (!message.strings.empty()) message.first_string = message.strings.front();
    }
  }
  return message;
}

std::string AuthRequest(std::uint32_t uid) {
  const std::string digits = std::to_string(uid);
  // The explicit length 15 keeps the leading NUL, at which a plain C string would end. The user id
  // is sent as the hex codes of its decimal digits: 1000 becomes 31303030.
  std::string request("\0AUTH EXTERNAL ", 15);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char digit : digits) {
    request += kHex[static_cast<unsigned char>(digit) >> 4];
    request += kHex[static_cast<unsigned char>(digit) & 0xF];
  }
  request += "\r\n";
  return request;
}

std::optional<SocketAddress> ParseAddress(std::string_view address) {
  while (!address.empty()) {
    const std::size_t end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    // Entries of other transports are skipped, as are keys other than path and abstract. The first
    // usable name decides: later entries are not looked at, even if that name is malformed.
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const std::size_t comma = entry.find(',');
      const std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, equals);
      if (key != "path" && key != "abstract") continue;
      SocketAddress socket;
      socket.abstract = key == "abstract";
      const std::string_view value = pair.substr(equals + 1);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%') {
          // Both hex digits must be present: \"%2\" at the end is refused, while \"%20\" gives 2 *
          // 16 + 0 = 32, a space.
          if (i + 2 >= value.size()) return std::nullopt;
          const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
          };
          const int high = hex(value[i + 1]);
          const int low = hex(value[i + 2]);
          if (high < 0 || low < 0) return std::nullopt;
          socket.name += static_cast<char>(high * 16 + low);
          i += 2;
        } else {
          socket.name += value[i];
        }
      }
      if (socket.name.empty()) return std::nullopt;
      return socket;
    }
  }
  return std::nullopt;
}

std::string EscapeText(std::string_view text, std::size_t limit) {
  // The limit counts bytes of the input, so the result can be about four times as long.
  const std::string_view kept = text.substr(0, limit);
  std::string out;
  out.reserve(kept.size());
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \\x5c, so that an escape in the result cannot be confused
    // with the same characters in the input. A newline becomes \\x0a and cannot break a log line.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += Format("\\x{:02x}", byte);
    }
  }
  if (kept.size() < text.size()) out += Format("... ({} bytes in all)", text.size());
  return out;
}

}  // namespace vek::gpu::detail::bus
