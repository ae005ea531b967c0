/*
 * Condenses a finished run's record into numbers and lays them out as the text printed at its end;
 * it also formats the live status line. Summarize does the computing: it matches title frames with
 * presents, builds the series and its statistics, and reduces a host driver's timings when the
 * record holds them. FormatSummary and its helpers read only the resulting Summary. A percentage
 * or first-present time that was not measured travels as an empty optional or as -1, and is
 * printed as "n/a" instead of a misleading zero.
 */
#include "tools/vekhost/run/summary.h"

#include <vector>

#include "host/format.h"
#include "tools/vekhost/run/frames.h"

namespace vek::vekhost {

namespace {

// Divides in double, so fractions survive: 1,500,000 ns gives 1.5.
double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Needs run.host_driver to be set, which Summarize checks before the call. A negative timing means
// not measured and is skipped, so the columns may rest on different numbers of presents. A
// returned_ns of 0 marks a present that did not reach the swapchain's present: it is left out of
// `queued` and of the intervals.
HostDriverSummary SummarizeHostDriver(const RunRecord& run) {
  HostDriverSummary h;
  h.run = *run.host_driver;
  h.module_presents = run.presents.size();
  std::vector<double> acquire, queue_present, gpu_copy, intervals;
  std::int64_t previous_return = 0;
  bool first = true;
  for (const PresentRecord& p : run.presents) {
    // The search goes on past presents that never returned: with returned_ns of 0, 0 and 5, the
    // third is the first present, while any times measured for the two before it still enter the
    // columns.
    if (first && p.returned_ns != 0) {
      // The first present's set-up would be every column's maximum: it is shown apart.
      first = false;
      h.first_acquire_ms = p.acquire_ns >= 0 ? Ms(p.acquire_ns) : -1;
      h.first_queue_present_ms = p.queue_present_ns >= 0 ? Ms(p.queue_present_ns) : -1;
      h.first_gpu_copy_ms = p.gpu_copy_ns >= 0 ? Ms(p.gpu_copy_ns) : -1;
      ++h.queued;
      // The first interval starts at this return, although the present's own times stay out of the
      // columns.
      previous_return = p.returned_ns;
      continue;
    }
    // These three stand before the check on returned_ns, because a present may have measured an
    // acquire and still not have reached the swapchain's present.
    if (p.acquire_ns >= 0) acquire.push_back(Ms(p.acquire_ns));
    if (p.queue_present_ns >= 0) queue_present.push_back(Ms(p.queue_present_ns));
    if (p.gpu_copy_ns >= 0) gpu_copy.push_back(Ms(p.gpu_copy_ns));
    if (p.returned_ns == 0) continue;
    ++h.queued;
    // Presents without a return are passed over and the interval spans them: returns at 10 ms,
    // none and 30 ms give a single interval of 20 ms.
    if (previous_return != 0) intervals.push_back(Ms(p.returned_ns - previous_return));
    previous_return = p.returned_ns;
  }
  h.acquire_ms = ComputeQuantiles(acquire);
  h.queue_present_ms = ComputeQuantiles(queue_present);
  h.gpu_copy_ms = ComputeQuantiles(gpu_copy);
  h.return_interval_ms = ComputeQuantiles(intervals);
  return h;
}

// Without samples one "n/a" stands under p50 and the other columns stay blank. The widths match
// the heading row in FormatHostDriver, so the two must change together.
std::string Cells(const Quantiles& q) {
  if (q.count == 0) return Format("{:>9}", "n/a");
  return Format("{:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f}", q.p50, q.p95, q.p99, q.max);
}

std::string FormatHostDriver(const HostDriverSummary& h) {
  const HostDriverRun& r = h.run;
  std::string out = Format("{} driver (a real swapchain)\n", r.name);
  out += Format("  {:<36} {:>9} {:>9} {:>9} {:>9}\n", "", "p50", "p95", "p99", "max");
  out += Format("  {:<36} {}\n", r.acquire_call + ", ms", Cells(h.acquire_ms));
  out += Format("  {:<36} {}\n", r.present_call + ", ms", Cells(h.queue_present_ms));
  out += Format("  {:<36} {}\n", r.gpu_copy_call + ", ms", Cells(h.gpu_copy_ms));
  out +=
      Format("  {:<36} {}\n", "interval between present returns, ms", Cells(h.return_interval_ms));
  const auto ms = [](double v) { return v < 0 ? std::string("n/a") : Format("{:.3f}", v); };
  // A GPU copy time alone does not bring up this line; an acquire or present time must have been
  // measured.
  if (h.first_queue_present_ms >= 0 || h.first_acquire_ms >= 0) {
    out += Format("  {:<36} {} {}, {} {}, GPU {} ms (left out above)\n", "first present, ms",
                  r.acquire_call, ms(h.first_acquire_ms), r.present_call,
                  ms(h.first_queue_present_ms), ms(h.first_gpu_copy_ms));
  }
  std::string why;
  // The first reason opens the clause and later ones follow after commas: counts of 3 and 1 give
  // "; not: 3 a, 1 b". Without reasons nothing is added.
  for (const auto& [reason, count] : r.not_presented) {
    why += Format("{}{} {}", why.empty() ? "; not: " : ", ", count, reason);
  }
  out += Format("  {:<36} {:>9} of {} the module presented{}\n", "presents reaching the swapchain",
                h.queued, h.module_presents, why);
  // A record with a dxgi part is told by resizes and present counts, one without it by swapchain
  // recreations; the two sets of rows exclude each other.
  if (r.dxgi) {
    const DxgiRun& d = *r.dxgi;
    out += Format(
        "  {:<36} {:>9}; {} presents occluded, {} frame-latency waits out of time, {} "
        "still drawing\n",
        "swapchain resizes", d.resizes, d.occluded, d.latency_timeouts, d.still_drawing);
    out += Format("  {:<36} {:>9} over {} presents the system took; {} not by exactly 1\n",
                  "present count rise", d.present_count_rise, d.counted_presents, d.uneven_rises);
    if (d.readback) {
      out += Format("  {:<36} {:>9}, {} showing the presented frame{}\n", "back buffers read back",
                    d.readbacks, d.readbacks_matching,
                    d.readbacks_matching < d.readbacks
                        ? Format(" (first other at present {})", d.first_mismatch_present)
                        : std::string());
    }
  } else {
    out += Format("  {:<36} {:>9} ({} suboptimal, {} out of date); {} without an image in time\n",
                  "swapchain recreations", r.recreations, r.suboptimal, r.out_of_date, r.no_image);
  }
  // A driver without a layer, a layer that ran and a layer switched off are kept apart, so that
  // "n/a" is not read as zero messages.
  if (!r.has_validation) {
    out += Format("  {:<36} {:>9} (this driver has no validation layer)\n", "validation messages",
                  "n/a");
  } else if (r.validation) {
    out += Format("  {:<36} {:>9} ({} errors, {} warnings)\n", "validation messages",
                  r.validation_errors + r.validation_warnings, r.validation_errors,
                  r.validation_warnings);
  } else {
    out += Format("  {:<36} {:>9} (the layer is off; --vk-validation turns it on)\n",
                  "validation messages", "n/a");
  }
  out += Format("  {:<36} {}\n", "display times",
                r.display_times ? r.display_source
                                : "from the present call's return: the device tells no display "
                                  "time");
  for (const std::string& note : r.notes) out += Format("  {:<36} {}\n", "said once", note);
  out += Format(
      "  {:<36} {}\n", "presenting",
      r.end_message.empty() ? std::string("went on until the stop") : "ended: " + r.end_message);
  return out;
}

}  // namespace

// The frames are matched once, and the same rows give both the cut-short count and the series, so
// the two agree. The series must be built before SummarizeFrames, which reads it.
Summary Summarize(const RunRecord& run) {
  Summary s;
  const std::vector<RunFrame> rows = MatchFrames(run);
  for (const RunFrame& row : rows) {
    s.cut_short += row.cut_short ? 1 : 0;
  }
  s.series = RunSeries(run, rows);
  s.frames = SummarizeFrames(s.series);
  s.presents = run.presents.size();
  s.has_driver = run.has_driver;
  if (run.host_driver) s.host_driver = SummarizeHostDriver(run);
  // Without a wall time there is nothing to divide by and the optional stays empty. 250 ms of CPU
  // time over 1,000 ms of wall time gives 25.0.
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
    out += Format("  {:<36} {:>8.1f}% of one core\n", "presentation thread CPU",
                  *s.presentation_cpu_percent);
  } else {
    out += Format("  {:<36} {:>9} ({})\n", "presentation thread CPU", "n/a",
                  s.has_driver ? "not measured: the presentation thread never presented"
                               : "no graphics driver, so no presentation thread");
  }
  if (s.host_driver) out += FormatHostDriver(*s.host_driver);
  return out;
}

// The fixed widths keep the text from shifting as the line is rewritten, for example "[ 12.0 s,
// 48.0 s left] module: 60 guest vblanks/s, no driver".
std::string StatusLine(const StatusNumbers& n) {
  const std::string left = n.left_s ? Format("{:5.1f} s left", *n.left_s) : "until stopped";
  const std::string driver = n.has_driver ? Format("driver: {} presents/s, {} dropped/s",
                                                   n.driver_presents, n.driver_dropped)
                                          : std::string("no driver");
  return Format("[{:5.1f} s, {}] module: {:.0f} guest vblanks/s, {}", n.elapsed_s, left,
                n.module_vblanks_per_s, driver);
}

}  // namespace vek::vekhost
