// The zoomable frame-time chart: dygraphs, read from Debian's libjs-dygraphs when the report is
// written and inlined, drives it; a small script of ours feeds it. The page fetches nothing: its
// Content-Security-Policy allows exactly these two scripts by their SHA-256. Without dygraphs (not
// installed, or a build without the hash) the page says so and keeps its static charts.
//
// What the page holds of a group for zooming: every frame's frame time, 12 bits each on a
// logarithmic scale from 0.01 ms to 10 s (0.34% apart), packed two into three bytes, in base64
// (2 bytes a frame), and the frames' times as the running sum of those frame times, with the
// exact time of a frame wherever the sum would stray more than kTimeSlackMs from it (and every
// frame without a frame time). The script draws the band of the frames in view per column (the
// static chart's, around the median) while many are, and every frame once few are: zoomed into
// two seconds, each frame shows; spikes are dark points over it. A page holds at most
// kFramesBudgetBytes of such data; groups past it (and groups whose times do not follow their
// frame times, as in PresentMon's v2 metrics) keep the static charts only, and the page says so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vekhost/report/series.h"

namespace vek::vekhost::report {

// The frame data a page holds at most, in bytes of its text: with the static charts and dygraphs
// the page of a million frames stays within 3 MB.
inline constexpr std::size_t kFramesBudgetBytes = 2'500'000;

// The largest gap between a frame's time and the running sum of the page's frame times.
inline constexpr double kTimeSlackMs = 0.2;

struct PageScripts {
  std::string dygraphs_js;  // as read, its source-map comment taken off; empty when missing
  std::string dygraphs_css;
  std::string why_missing;  // why there is no interactive chart; empty when there is
  std::vector<std::string> hashes;  // "sha256-..." of each inline script
  bool ok() const { return why_missing.empty(); }
};

// Reads dygraphs from `dygraphs_path` (its CSS beside it) and hashes the page's two scripts.
PageScripts LoadPageScripts(const std::string& dygraphs_path);

// The <script> elements that go at the end of the body.
std::string ScriptElements(const PageScripts& scripts);

// The interactive chart of a group's frame times: a data block and the element dygraphs draws
// into, or a note when the group is decimated, over `budget_bytes` (which it lowers by what it
// takes) or has times that do not follow its frame times. A `forward` frame time (a v2 metrics
// capture's, between CPU frame starts) runs from its frame's time to the next frame's: the page's
// script then sums each frame time into the next frame's time.
std::string InteractiveChart(std::string_view id, const Series& s, std::size_t& budget_bytes,
                             bool forward = false);

// The 12-bit code of a frame time (0: none) and its value, as the page's script decodes it.
unsigned FrameTimeCode(double ms);
double FrameTimeOfCode(unsigned code);

}  // namespace vek::vekhost::report
