// Text of a summary on its way out: into the HTML page (escaped) or onto a terminal (control
// characters shown). Every text that comes from a capture is user data and goes through one of
// these; neither trusts it to be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vek::vekhost {

// For element text and attribute values alike: markup characters as references; NUL, the other
// control characters but tab, line feed and carriage return (C0, DEL and C1) and every byte that
// is not part of well-formed UTF-8 as U+FFFD, which the page shows as a replacement mark.
std::string EscapeHtml(std::string_view text);

// For the terminal: control characters (C0, DEL, C1) and bytes that are not well-formed UTF-8 as
// \xNN (a C1 character as its code point, \x9b), so that a capture cannot drive the terminal.
std::string Printable(std::string_view text);

// The last part of a path, after its last '/' or '\\': how a page names a file, without the
// folders of the machine it was made on. A text without either is itself.
std::string FileName(std::string_view path);

}  // namespace vek::vekhost
