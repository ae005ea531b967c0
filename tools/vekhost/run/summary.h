// The end-of-run summary and the live status line of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/vekhost/run/records.h"
#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {

// A real host driver's numbers (the Vulkan driver's), over the presents that measured each.
struct HostDriverSummary {
  HostDriverRun run;
  std::uint64_t module_presents = 0;  // the module's Present calls
  std::uint64_t queued = 0;           // of those, the ones that reached the swapchain's present
  Quantiles acquire_ms;
  Quantiles queue_present_ms;
  Quantiles gpu_copy_ms;
  Quantiles return_interval_ms;  // between the returns of consecutive swapchain presents
  // The first present that reached the swapchain (its set-up: the software device compiles its
  // shaders there), left out of the quantiles above; -1: not measured, or none.
  double first_acquire_ms = -1, first_queue_present_ms = -1, first_gpu_copy_ms = -1;
};

struct Summary {
  FrameSeries series;  // the run's frames as the statistics see them (frames.h)
  FrameSummary frames;
  std::uint64_t presents = 0;   // the driver's presents
  std::uint64_t cut_short = 0;  // frames left out: the stop cut their present short
  bool has_driver = false;
  std::optional<double> presentation_cpu_percent;  // of one core; empty when not measured
  std::optional<HostDriverSummary> host_driver;
};

Summary Summarize(const RunRecord& run);

// The table printed at the end of a run, lines ending in '\n'.
std::string FormatSummary(const Summary& summary);

// What the status line shows, once a second.
struct StatusNumbers {
  double elapsed_s = 0.0;
  std::optional<double> left_s;       // none: the run goes on until it is stopped
  double module_vblanks_per_s = 0.0;  // the guest vblanks the module counted in the last second
  bool has_driver = false;
  std::uint64_t driver_presents = 0;  // the driver's presents in the last second
  std::uint64_t driver_dropped = 0;   // frames the driver replaced in the last second
};

// One line, short enough for an 80-column terminal, where a wrapped line could not be rewritten in
// place.
std::string StatusLine(const StatusNumbers& numbers);

}  // namespace vek::vekhost
