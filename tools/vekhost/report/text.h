// Text of a summary on its way out: into the HTML page (escaped) or onto a terminal (control
// characters shown). Every text that comes from a capture is user data and goes through one of
// these.
#pragma once

#include <string>
#include <string_view>

namespace vek::vekhost::report {

// For element text and attribute values alike.
std::string EscapeHtml(std::string_view text);

// For the terminal: control characters as \xNN.
std::string Printable(std::string_view text);

}  // namespace vek::vekhost::report
