// The capture tools (tools/vekhost/captures/): `vekhost analyze` reads a frame capture of any
// tool, streaming, into series of frames (this file; its records in csv_records.h, its columns in
// capture_columns.h) and writes their summary and report; `vekhost compare` sets summaries side by
// side. They may use stats/, report/, shared/ and options.h, never the runner (run/).
//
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
// first frame. A value NA is left out of that statistic. The time of each frame is its time column
// where the capture has one: TimeInSeconds, TimeInMs or TimeInQPC, or for the v2 metrics layout
// (whose frame time runs from one CPU frame start to the next) CPUStartTime or CPUStartQPC first.
// QPC ticks count from the capture's first row, at the rate the capture's own frame times give
// them: the ticks between two consecutive rows of a group against the frame time that spans them
// (the later row's where it looks back to the previous present, the earlier row's in the v2
// metrics layout, whose FrameTime looks forward to the next CPU start), summed over every such
// pair; 10 MHz, Windows' usual rate, exactly when that is within 0.1%. Without a time column, or
// where a row's time is NA, a frame's time is the previous frame's plus its frame time. A row the
// runner marked CutShort 1 (its present was cut short by the stop) is left out.
//
// Every value is one a summary can hold, by the bound `compare` keeps summaries to
// (report/summary_doc.h): a frame time or a display interval within 1e15 ms and, unless 0, not
// nearer 0 than the float it is kept as; a frame's time within 1e12 s (seconds, ms, QPC ticks at
// their rate, or frame times added up). QPC ticks whose span or rate no number holds are refused.
//
// The capture is read once, as a stream through a buffer of 1 MiB (a record may be up to 16 MiB,
// its line end not counted; empty lines are no part of any record);
// per group only its compact columns are kept (frame_stats.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "tools/vekhost/stats/frame_stats.h"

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

// Where a capture's bytes come from.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Up to `size` bytes into `to`; 0 at the end; an error says why reading failed.
  virtual Result<std::size_t> Read(char* to, std::size_t size) = 0;
};

// [any thread] The capture from `source`, or an error naming the line and, for a bad value or a
// missing column, the column: "line 7, column msBetweenPresents: 'abc' is not a number"
// (kRunnerErrorKind). A read that fails midway names the line and how much was read
// (kRunnerErrorKind); so does a capture too big for memory (kOutOfMemoryErrorKind).
Result<Capture> ReadCapture(CaptureSource& source);

// [any thread] ReadCapture of `text`.
Result<Capture> ParseCapture(std::string_view text);

// [any thread] ReadCapture of the file at `path`; errors start with the path.
Result<Capture> ReadCaptureFile(const std::string& path);

}  // namespace vek::vekhost
