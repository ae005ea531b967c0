// The page around the report's sections: its head (the style and the policy that lets it fetch
// nothing), its end, and the table cells every page writes the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/vekhost/report/metrics.h"

namespace vek::vekhost::report {

struct PageScripts;

// Everything up to and including <body>; `title` is raw text. The page's policy forbids every
// fetch, and every script but `scripts` (by their hashes; none when null or missing).
std::string PageStart(std::string_view title, const PageScripts* scripts = nullptr);

// The scripts, then </body></html>.
std::string PageEnd(const PageScripts* scripts = nullptr);

// A <td> of one value, named by its metric's key and its run for whoever reads the page.
std::string ValueCell(std::optional<double> v, Unit unit, std::string_view key,
                      std::string_view run);

}  // namespace vek::vekhost::report
