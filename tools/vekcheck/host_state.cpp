/*
 * Pairs two captures by item name, following the earlier one's order: an item missing later reads
 * "(gone)", and one present only later is not reported.
 */
#include "tools/vekcheck/host_state.h"

#include "host/format.h"

namespace vek::vekcheck {

std::vector<std::string> HostStateChanges(const HostState& before, const HostState& after) {
  std::vector<std::string> changes;
  for (const auto& [what, was] : before.items) {
    std::string now = "(gone)";
    for (const auto& [other, value] : after.items) {
      if (other == what) now = value;
    }
    if (now != was) changes.push_back(Format("{}, {} before and {} after", what, was, now));
  }
  return changes;
}

}  // namespace vek::vekcheck
