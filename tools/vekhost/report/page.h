// The page around the report's sections: its head (the style and the policy that lets it fetch
// nothing), its end, and the table cells every page writes the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/vekhost/report/metrics.h"

namespace vek::vekhost::report {

// Everything up to and including <body>; `title` is raw text.
std::string PageStart(std::string_view title);

inline constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// A <td> of one value, named by its metric's key and its run for whoever reads the page.
std::string ValueCell(std::optional<double> v, Unit unit, std::string_view key,
                      std::string_view run);

}  // namespace vek::vekhost::report
