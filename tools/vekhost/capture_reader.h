// Reads a frame capture in the CSV layouts of PresentMon, the frame-timing tool of Windows, by
// column name: its 1.x layout (which the runner's --csv writes too), its 2.x layout and its
// "v2 metrics" layout. A UTF-8 byte order mark and CRLF line ends are taken as they come.
//
//   layout        frame time          display interval          a dropped frame
//   1.x           msBetweenPresents   msBetweenDisplayChange    Dropped is 1
//   2.x           MsBetweenPresents   MsBetweenDisplayChange    MsUntilDisplayed is NA
//   v2 metrics    FrameTime           DisplayedTime             DisplayedTime is NA
//
// Frames are grouped by Application, ProcessID and SwapChainAddress, groups in the order of their
// first frame. A value NA is left out of that statistic. The time of each frame is TimeInSeconds
// where the capture has it, else TimeInMs, else the sum of the frame times so far. A row the runner
// marked CutShort 1 (its present was cut short by the stop) is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "tools/vekhost/frame_stats.h"

namespace vek::vekhost {

enum class CaptureLayout : std::uint8_t { kPresentMon1, kPresentMon2, kV2Metrics };

// "PresentMon 1.x", "PresentMon 2.x", "PresentMon v2 metrics".
std::string_view CaptureLayoutName(CaptureLayout layout);

struct Capture {
  CaptureLayout layout = CaptureLayout::kPresentMon1;
  std::vector<FrameSeries> groups;
  std::size_t rows = 0;           // frame rows read
  std::size_t rows_left_out = 0;  // of those, marked CutShort
};

// [any thread] The capture in `text`, or an error (kRunnerErrorKind) naming the line and, for a
// bad value or a missing column, the column: "line 7, column msBetweenPresents: 'abc' is not a
// number".
Result<Capture> ParseCapture(std::string_view text);

// [any thread] ParseCapture of the file at `path`; errors start with the path.
Result<Capture> ReadCaptureFile(const std::string& path);

}  // namespace vek::vekhost
