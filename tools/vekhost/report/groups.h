// Which groups of a summary a page draws in full, and the tables that list them. A capture may
// hold a great many groups (one per process and swap chain); the page stays bounded: the largest
// groups by frames get their section, the others one row each in one table, up to a bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

// Groups drawn in full, with their tables and charts.
inline constexpr std::size_t kFullGroups = 64;
// Groups listed beyond those, one row each; the page counts the rest.
inline constexpr std::size_t kListedGroups = 10000;

struct GroupSelection {
  std::vector<std::size_t> full;    // indexes in summary order, the kFullGroups largest
  std::vector<std::size_t> listed;  // the next ones in summary order, at most kListedGroups
  std::size_t unlisted = 0;         // groups in neither
  double unlisted_frames = 0;       // their frames
};

// A group without a frame count counts as 0 frames.
GroupSelection SelectGroups(const json& groups);

// The index of groups drawn in full (links to their sections), with their main numbers.
std::string GroupIndex(const json& groups, const GroupSelection& shown);

// The table of groups not drawn in full; empty when every group is.
std::string OtherGroups(const json& groups, const GroupSelection& shown);

// A line saying what the group's frame time measures, from its "frame_time_kind"; empty for the
// interval between presents (or no kind).
std::string FrameTimeKindNote(const json& group);

// A line saying the frames are those from `from_s` to `to_s` of the capture; empty without either.
std::string TimeRangeNote(std::optional<double> from_s, std::optional<double> to_s);

}  // namespace vek::vekhost::report
