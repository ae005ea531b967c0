// Which groups of several summaries are one application's swap chain, for a comparison against
// the first (the baseline). A group of another run matches a baseline group of the same
// application (SameApplication, or two names given as one with compare's --pair) on the same
// swap chain (SwapChainKey); what is left of each application then pairs by name alone, the
// groups with most frames first (another session's swap chain has another address). The order of
// the groups in a summary plays no part.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

// One baseline group and its partners.
struct MatchedGroup {
  std::vector<std::optional<std::size_t>> group;  // per run, the group's index in it; none: absent
  std::vector<bool> by_name;                      // per run: paired by name alone
};

struct GroupMatching {
  // Every baseline group that some other run has, in the baseline's order.
  std::vector<MatchedGroup> matched;
  // Groups that no other run has (of the baseline, and of the others what no baseline group
  // took), by run, then in the run's order: (run, group).
  std::vector<std::pair<std::size_t, std::size_t>> alone;
};

// `names` pairs application names taken as one ("Game-1.2.exe", "Game-1.3.exe").
GroupMatching MatchGroups(std::span<const json> runs,
                          std::span<const std::pair<std::string, std::string>> names = {});

}  // namespace vek::vekhost::report
