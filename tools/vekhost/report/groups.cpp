/*
 * Splits a summary's groups into those drawn in full, those listed in one row and those merely
 * counted, and writes the HTML tables and notes about them. SelectGroups decides once, and
 * GroupIndex and OtherGroups both take its result, so they must be given the same groups array:
 * the selection holds only indexes into it. Text from the summary is escaped before it enters the
 * markup.
 */
#include "tools/vekhost/report/groups.h"

#include <algorithm>
#include <numeric>

#include "host/format.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost::report {
namespace {

// The zero for a missing count also gives the sort in SelectGroups a plain number to compare.
double FramesOf(const json& group) { return NumberAt(group, "frames").value_or(0.0); }

// One row: the name (a link to its section with `link`), frames, dropped, average FPS, 1% low.
std::string GroupRow(const json& g, std::size_t i, bool link) {
  // Escaped once here, for both the linked and the plain form. The index in the link is the
  // group's place in the summary, so a section's id must be built from that same index.
  const std::string name = EscapeHtml(GroupName(g));
  return Format(R"(<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>)",
                link ? Format(R"(<a href="#group-{}">{}</a>)", i, name) : name,
                FormatValue(NumberAt(g, "frames"), Unit::kCount),
                FormatValue(NumberAt(g, "dropped"), Unit::kCount),
                FormatValue(NumberAt(g, "average_fps"), Unit::kFps),
                FormatValue(NumberAt(g, "low_1pct_fps"), Unit::kFps));
}

// Leaves tbody and table open for the caller to close. Its five columns must stay in the order of
// GroupRow's cells.
constexpr std::string_view kGroupHead =
    R"(<thead><tr><th>group</th><th>frames</th><th>dropped</th><th>average FPS</th><th>1% low, FPS</th></tr></thead><tbody>)";

}  // namespace

GroupSelection SelectGroups(const json& groups) {
  GroupSelection s;
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Up to the bound the summary's order already serves, and nothing needs ranking.
  if (order.size() > kFullGroups) {
    // The largest first; among equals, the earlier.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return FramesOf(groups[a]) > FramesOf(groups[b]);
    });
  }
  const std::size_t full = std::min(order.size(), kFullGroups);
  s.full.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(full));
  std::vector<std::size_t> rest(order.begin() + static_cast<std::ptrdiff_t>(full), order.end());
  // Size only decides who is in the first part; both parts go back to summary order. The listed
  // groups are therefore the earliest of the rest, not the largest. Of 10,070 groups, 64 are full,
  // 10,000 listed and the last 6 of the rest only counted.
  std::sort(s.full.begin(), s.full.end());
  std::sort(rest.begin(), rest.end());
  for (const std::size_t i : rest) {
    if (s.listed.size() < kListedGroups) {
      s.listed.push_back(i);
    } else {
      ++s.unlisted;
      s.unlisted_frames += FramesOf(groups[i]);
    }
  }
  return s;
}

std::string GroupIndex(const json& groups, const GroupSelection& shown) {
  std::string out = Format(R"(<table class="groups">{})", kGroupHead);
  out += '\n';
  for (const std::size_t i : shown.full) {
    out += GroupRow(groups[i], i, true);
    out += '\n';
  }
  out += "</tbody></table>\n";
  return out;
}

std::string OtherGroups(const json& groups, const GroupSelection& shown) {
  // Testing the listed ones is enough, since a group is left unlisted only once that list is full.
  if (shown.listed.empty()) {
    return "";
  }
  std::string out = Format(
      "<section class=\"other-groups\" id=\"other-groups\">\n<h2>{} other groups</h2>\n"
      "<p>The {} groups with the most frames are drawn above; these are the others.</p>\n",
      shown.listed.size() + shown.unlisted, shown.full.size());
  out += Format(R"(<table class="groups other">{})", kGroupHead);
  out += '\n';
  for (const std::size_t i : shown.listed) {
    out += GroupRow(groups[i], i, false);
    out += '\n';
  }
  out += "</tbody></table>\n";
  if (shown.unlisted > 0) {
    out += Format("<p>And {} more groups of {} frames in all, not listed.</p>\n", shown.unlisted,
                  FormatValue(shown.unlisted_frames, Unit::kCount));
  }
  out += "</section>\n";
  return out;
}

std::string FrameTimeKindNote(const json& group) {
  const std::string kind = TextAt(group, "frame_time_kind");
  if (kind.empty() || kind == "between_presents") {
    return "";
  }
  if (kind == "between_cpu_starts") {
    return "<p class=\"kind\">Frame time here is the interval between the application's CPU frame "
           "starts (PresentMon's v2 metrics), not between presents.</p>\n";
  }
  // A kind not known here is shown as the summary words it, hence the escaping.
  return Format("<p class=\"kind\">Frame time measures: {}</p>\n", EscapeHtml(kind));
}

// Tests whether a bound is present, not its value, so a start of 0 prints as 0.000 s. With only a
// start of 1.5 the text reads "frames from 1.500 s to its end of the capture".
std::string TimeRangeNote(std::optional<double> from, std::optional<double> to) {
  if (!from && !to) {
    return "";
  }
  return Format(R"(<br><span id="time-range">frames from {} to {} of the capture</span>)",
                from ? Format("{:.3f} s", *from) : "its start",
                to ? Format("{:.3f} s", *to) : "its end");
}

}  // namespace vek::vekhost::report
