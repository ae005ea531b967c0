// How a comparison names its runs: the first is the baseline, A; the others B, C, ... (past Z by
// number: 27, 28, ...).
#pragma once

#include <cstddef>
#include <string>

namespace vek::vekhost::report {

// "A", "B", ..., "Z", "27", ...: the run's name in tables and legends.
std::string RunLetter(std::size_t k);

// "a", "b", ...: its data-run in the page.
std::string RunId(std::size_t k);

// "r0" to "r9": its colour, repeating after ten runs.
std::string RunClass(std::size_t k);

}  // namespace vek::vekhost::report
