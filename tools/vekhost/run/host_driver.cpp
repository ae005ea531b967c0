/*
 * Holds what real host drivers share on the runner's side: a bounded wait for presenting to end,
 * and the merge of their records into the run's presents by present index.
 */
#include "tools/vekhost/run/host_driver.h"

#include <array>
#include <thread>

namespace vek::vekhost {

void RunHostDriver::AwaitEnd(std::chrono::milliseconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  // Returns the same way on an end and on a timeout, so a caller that needs to know which must ask
  // Ended().
  while (!Ended() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::pair<std::string, std::uint64_t>> MergeHostPresents(
    const std::vector<hostsim::HostPresentRecord>& presents,
    const std::vector<hostsim::GpuCopyRecord>& gpu_copies,
    const std::vector<hostsim::DisplayTime>& displays, RunRecord& run) {
  std::array<std::uint64_t, hostsim::kPresentSkipKinds> skipped{};
  for (const hostsim::HostPresentRecord& h : presents) {
    // Counted before the index check, so a skipped present is tallied even when the run has no
    // entry for it.
    if (!h.queued) ++skipped[static_cast<std::size_t>(h.skipped)];
    if (h.present >= run.presents.size()) continue;
    PresentRecord& p = run.presents[h.present];
    p.shown = h.queued;
    p.returned_ns = h.returned_ns;
    p.display_ns = h.queued ? h.returned_ns : 0;
    // -1 marks a time that was not measured, as opposed to a measured 0.
    p.acquire_ns = h.acquire_ns > 0 ? h.acquire_ns : -1;
    p.queue_present_ns = h.queued ? h.queue_present_ns : -1;
  }
  for (const hostsim::GpuCopyRecord& g : gpu_copies) {
    if (g.present < run.presents.size()) run.presents[g.present].gpu_copy_ns = g.gpu_ns;
  }
  // Must follow the loop over the presents, which sets display_ns to the call's return and would
  // overwrite the device's time.
  for (const hostsim::DisplayTime& d : displays) {
    if (d.present < run.presents.size()) run.presents[d.present].display_ns = d.display_ns;
  }
  std::vector<std::pair<std::string, std::uint64_t>> not_presented;
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    if (skipped[i] > 0) {
      not_presented.emplace_back(hostsim::PresentSkipName(static_cast<hostsim::PresentSkip>(i)),
                                 skipped[i]);
    }
  }
  return not_presented;
}

}  // namespace vek::vekhost
