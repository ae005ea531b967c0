// What the runner gathers while the module runs, and what its summary, trace and CSV are made of:
// the presentation thread's driver calls, every present with the target it was meant for, the
// guest vblanks and the title's frames. Times are nanoseconds of the steady clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostsim/simulated_driver.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {

// The driver calls the presentation thread makes, as the simulated driver traces them; a call
// record never holds the trace's guest vblank ticks.
using DriverCall = hostsim::TraceKind;

inline std::string_view DriverCallName(DriverCall call) { return hostsim::TraceKindName(call); }

// The swap chain of a run's capture: the host has none, written as PresentMon writes a null one.
inline constexpr const char* kRunSwapChain = "0x0000000000000000";

struct CallRecord {
  DriverCall call = DriverCall::kWaitForVblank;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::uint64_t thread = 0;  // a number per calling thread, from 1
};

// One present, as the driver saw it.
struct PresentRecord {
  std::int64_t start_ns = 0;       // Present was called
  std::int64_t end_ns = 0;         // Present returned
  std::int64_t target_ns = 0;      // the pacing target the present was meant for; 0: none
  std::uint64_t vblank_index = 0;  // the guest vblank the frame follows
  bool paced = false;              // the present was held back to its target
  std::uint64_t frame = 0;         // the driver's number of the frame shown, from 1; 0: none

  // A real host driver's (the Vulkan driver's) side of the present; the simulated drivers show
  // every frame at the start of its present, and measure none of these.
  bool shown = true;                   // the frame went out to the window
  std::int64_t display_ns = 0;         // when it was shown; 0: at start_ns
  std::int64_t returned_ns = 0;        // the swapchain's present call returned; 0: not called
  std::int64_t acquire_ns = -1;        // time in acquiring a swapchain image; -1: not measured
  std::int64_t queue_present_ns = -1;  // time in the swapchain's present call; -1: not measured
  std::int64_t gpu_copy_ns = -1;       // GPU time of the copy and scale; -1: not measured
  std::int64_t DisplayNs() const { return display_ns != 0 ? display_ns : start_ns; }
};

// The numbers only the D3D12 driver has.
struct DxgiRun {
  std::uint64_t resizes = 0;           // ResizeBuffers calls
  std::uint64_t occluded = 0;          // presents skipped while the window was hidden
  std::uint64_t latency_timeouts = 0;  // frame-latency waits out of time
  std::uint64_t still_drawing = 0;     // DXGI_ERROR_WAS_STILL_DRAWING
  // GetLastPresentCount's rise over the presents the system took, and how many of those did not
  // raise it by exactly one.
  std::uint64_t counted_presents = 0;
  std::uint64_t present_count_rise = 0;
  std::uint64_t uneven_rises = 0;
  // Back buffers read back (--dx-readback), and of those the ones whose frame code is the frame
  // the present showed.
  bool readback = false;
  std::uint64_t readbacks = 0;
  std::uint64_t readbacks_matching = 0;
  std::uint64_t first_mismatch_present = 0;  // valid where readbacks_matching < readbacks
};

// What a real host driver (the Vulkan or the D3D12 driver) tells of its run, beside its presents.
struct HostDriverRun {
  std::string name;        // "vulkan", "d3d12"
  std::string start_line;  // "vulkan: <device>, present mode mailbox, 5 images"
  // The driver's names of its calls, for the summary's rows.
  std::string acquire_call = "acquire";
  std::string present_call = "vkQueuePresentKHR";
  // What the GPU time of a present measures.
  std::string gpu_copy_call = "GPU copy and scale";
  // Display times come from the device (present waits, frame statistics); else from the present
  // call's return. `display_source` names where they come from.
  bool display_times = false;
  std::string display_source = "the device's (VK_KHR_present_wait)";
  std::uint64_t recreations = 0;  // swapchains made again
  std::uint64_t suboptimal = 0;
  std::uint64_t out_of_date = 0;
  std::uint64_t no_image = 0;      // presents that found no swapchain image in time
  std::optional<DxgiRun> dxgi;     // the D3D12 driver's own numbers
  std::vector<std::string> notes;  // what the driver said once ("the window is occluded ...")
  // The module's presents that sent nothing to the window, counted by why ("no display set up").
  std::vector<std::pair<std::string, std::uint64_t>> not_presented;
  std::string end_message;     // how presenting ended; empty: it went on until the stop
  bool failed = false;         // it ended by a failure, not by the window going away
  bool validation = false;     // the validation layer was on
  bool has_validation = true;  // the driver offers one (the D3D12 driver does not)
  std::uint64_t validation_errors = 0;
  std::uint64_t validation_warnings = 0;
  std::vector<std::string> validation_messages;  // as kept, "error: ..."
};

// One frame of the simulated title, from the start of its work to its hand-over to the driver.
// The title's k-th frame is the driver's frame k.
struct FrameRecord {
  std::uint64_t index = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;       // the hand-over returned
  std::int64_t handover_ns = 0;  // the hand-over began: the title's present of the frame
};

// Everything about one run, filled by the runner and read once the module has stopped.
struct RunRecord {
  std::string application = "vekhost";
  std::string runtime;  // the graphics driver's name, "none" for null graphics
  int process_id = 0;

  std::int64_t start_ns = 0;  // the module was started; time 0 of the trace and the CSV
  std::int64_t stop_ns = 0;   // the runner asked the module to stop; 0: not yet
  std::int64_t end_ns = 0;    // the module was stopped
  bool vsync = true;          // gpu.vsync, the capture's SyncInterval
  bool has_driver = false;    // a graphics driver ran; without one nothing presented

  std::vector<CallRecord> calls;  // the presentation thread's, in call order
  std::vector<PresentRecord> presents;
  std::vector<std::int64_t> vblanks;  // guest vblank times
  std::vector<FrameRecord> frames;
  std::vector<std::uint64_t> replaced_frames;  // the driver's numbers of frames it replaced
  std::optional<HostDriverRun> host_driver;    // with a real host driver

  // CPU time the presentation thread used and the wall time over which it was measured; a wall
  // time of 0 means no measurement.
  std::int64_t presentation_cpu_ns = 0;
  std::int64_t presentation_wall_ns = 0;
};

}  // namespace vek::vekhost
