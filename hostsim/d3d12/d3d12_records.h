// What the D3D12 driver records of its run, beside the guest side's records (the SimulatedGpu it
// holds): the host side of each present and the GPU time of each copy (as the Vulkan driver
// records them, host_present.h), display times where the system gives frame statistics, the
// swapchain's present count around each present, the frame codes read back from the back buffer
// where asked for, and how presenting went. Shared by the driver object (which the module owns
// and destroys) and whoever made it, so it stays readable after the driver is gone. Every
// operation is safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hostsim/d3d12/present_outcome.h"
#include "hostsim/host_present.h"
#include "hostsim/record_log.h"

namespace vek::hostsim::d3d12 {

// GetLastPresentCount just before and just after one present call that the system took.
struct PresentCountRecord {
  std::uint64_t present = 0;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
};

// The frame code read back from the back buffer a present showed, for every present that sent
// one out (one that copied no new frame shows the last one copied again).
struct ReadbackRecord {
  std::uint64_t present = 0;
  std::uint64_t frame = 0;  // the frame the back buffer should show
  bool decoded = false;     // a whole code was found
  std::uint32_t code = 0;
  // The bottom row holds only the title's field and bar colours (frame_painter.h): the pixels
  // arrived in their byte order.
  bool colours = false;
};

// What the driver runs on, known once it has started.
struct D3d12RunInfo {
  std::string adapter;
  std::string present_mode;     // as asked for
  std::string sync_note;        // how the sync differs from the mode; empty when it does not
  std::uint32_t sync_interval = 1;
  bool tearing = false;         // presents allow tearing
  std::uint32_t buffers = 0;    // swapchain buffers
  std::uint32_t max_latency = 0;  // SetMaximumFrameLatency
  bool timestamps = false;      // the queue gives timestamps
  bool readback = false;        // back buffers are read back
};

// How presenting stands: the counts of PresentState, why it ended, and what was said once.
struct D3d12Presenting {
  PresentCounts counts;
  PresentEnd end = PresentEnd::kNone;
  std::string end_message;
  std::vector<std::string> notes;
  bool display_times = true;  // frame statistics are (still) given
};

class D3d12Records {
 public:
  D3d12Records();

  detail::RecordLog<HostPresentRecord> presents;
  detail::RecordLog<GpuCopyRecord> gpu_copies;
  detail::RecordLog<DisplayTime> displays;
  detail::RecordLog<PresentCountRecord> present_counts;
  detail::RecordLog<ReadbackRecord> readbacks;

  void SetInfo(D3d12RunInfo info);
  D3d12RunInfo Info() const;
  void SetPresenting(D3d12Presenting state);
  D3d12Presenting Presenting() const;

 private:
  mutable std::mutex mutex_;
  D3d12RunInfo info_;           // guarded by mutex_
  D3d12Presenting presenting_;  // guarded by mutex_
};

}  // namespace vek::hostsim::d3d12
