/*
 * Both functions go byte by byte and copy what they do not replace, so UTF-8 text outside ASCII
 * passes through whole: its bytes are 0x80 and above, which neither function matches.
 */
#include "tools/vekhost/report/text.h"

#include "host/format.h"

namespace vek::vekhost::report {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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
        out += c;
    }
  }
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or above would be negative, fall below 0x20 and be
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += Format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vek::vekhost::report
