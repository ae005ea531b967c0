/*
 * Builds the report of a finished run from its records, and formats both that report and the
 * status line of a run in progress. Summarize matches the records into rows, makes a frame series
 * of them and takes its statistics from the same code that captures use.
 */
#include "tools/vekhost/summary.h"

#include "host/format.h"
#include "tools/vekhost/run_frames.h"

namespace vek::vekhost {

Summary Summarize(const RunRecord& run) {
  Summary s;
  // The rows serve twice: for the count of frames cut short and as the input of the series.
  const std::vector<RunFrame> rows = MatchFrames(run);
  for (const RunFrame& row : rows) {
    s.cut_short += row.cut_short ? 1 : 0;
  }
  s.series = RunSeries(run, rows);
  s.frames = SummarizeFrames(s.series);
  s.presents = run.presents.size();
  s.has_driver = run.has_driver;
  // Without measured wall time the percentage stays empty, which also avoids a division by zero.
  // 50 ms of CPU over 1000 ms of wall time gives 5.
  if (run.presentation_wall_ns > 0) {
    s.presentation_cpu_percent = 100.0 * static_cast<double>(run.presentation_cpu_ns) /
                                 static_cast<double>(run.presentation_wall_ns);
  }
  return s;
}

std::string FormatSummary(const Summary& s) {
  std::string out =
      "summary (per title frame: its hand-over is the present, the module's present of it the "
      "display)\n";
  out += FormatFrameSummary(s.frames);
  if (s.cut_short > 0) {
    out += Format("  {:<36} {:>9} (the stop cut its present short, or it still waited for one)\n",
                  "frames left out", s.cut_short);
  }
  if (s.presentation_cpu_percent) {
    // Eight characters and the percent sign fill the nine that the other rows give their value,
    // which keeps the columns aligned.
    out += Format("  {:<36} {:>8.1f}% of one core\n", "presentation thread CPU",
                  *s.presentation_cpu_percent);
  } else {
    out += Format("  {:<36} {:>9} ({})\n", "presentation thread CPU", "n/a",
                  s.has_driver ? "not measured: the presentation thread never presented"
                               : "no graphics driver, so no presentation thread");
  }
  return out;
}

std::string StatusLine(const StatusNumbers& n) {
  const std::string left = n.left_s ? Format("{:5.1f} s left", *n.left_s) : "until stopped";
  const std::string driver = n.has_driver ? Format("driver: {} presents/s, {} dropped/s",
                                                   n.driver_presents, n.driver_dropped)
                                          : std::string("no driver");
  return Format("[{:5.1f} s, {}] module: {:.0f} guest vblanks/s, {}", n.elapsed_s, left,
                n.module_vblanks_per_s, driver);
}

}  // namespace vek::vekhost
