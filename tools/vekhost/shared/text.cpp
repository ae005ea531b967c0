/*
 * Turns untrusted bytes into text for a page or a terminal, and cuts a path to its last part.
 * EscapeHtml and Printable walk the input alike: Utf8Sequence measures the next character,
 * IsControl sorts out the control ones, and the rest is copied or escaped. Each pass removes at
 * least one byte, so malformed input cannot stall either loop.
 */
#include "tools/vekhost/shared/text.h"

#include <cstdint>

#include "host/format.h"

namespace vek::vekhost {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4) and its code
// point, or 0 when the first byte does not start one (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::size_t Utf8Sequence(std::string_view text, char32_t& code_point) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code_point = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code_point = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code_point = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms the first byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = Utf8Sequence(text, c);
    if (length == 0 || (IsControl(c) && c != '\t' && c != '\n' && c != '\r')) {
      out += kReplacement;
      // Only one byte is dropped after a malformed start, so a valid character right behind it
      // survives; a cut-off E2 82 at the end gives two marks.
      text.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = Utf8Sequence(text, c);
    if (length == 0) {
      out += Format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    // Tab and line feed are escaped here too, so a line feed becomes \x0a and the result stays on
    // one line.
    if (IsControl(c)) {
      out += Format("\\x{:02x}", static_cast<std::uint32_t>(c));
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string FileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  // A path that ends in a separator gives an empty name.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vek::vekhost
