/*
 * Schedules self-timed frames by adding drawn frame times, and tracks finished frames through a
 * single waiting slot that Finish fills and TakeReady empties.
 */
#include "hostsim/frame_source.h"

#include <algorithm>

namespace vek::hostsim {

namespace {

constexpr double kNsPerMs = 1e6;
// The shortest self-timed frame.
constexpr std::int64_t kMinFrameTimeNs = 1'000;

}  // namespace

SelfTimedFrames::SelfTimedFrames(double mean_ms, double jitter_ms, std::uint64_t seed,
                                 std::int64_t start_ns)
    : mean_ms_(mean_ms), jitter_ms_(jitter_ms), rng_(seed) {
  next_done_ns_ = start_ns + Draw();
}

std::int64_t SelfTimedFrames::Draw() {
  double ms = mean_ms_;
  if (jitter_ms_ > 0.0) {
    ms = std::uniform_real_distribution<double>(mean_ms_ - jitter_ms_, mean_ms_ + jitter_ms_)(rng_);
  }
  // With mean 1 and jitter 5, a draw of -3 ms would move the schedule backwards; it becomes 1,000
  // ns.
  return std::max(kMinFrameTimeNs, static_cast<std::int64_t>(ms * kNsPerMs));
}

std::optional<FrameLedger::Frame> FrameLedger::Finish(std::int64_t at_ns,
                                                      std::uint32_t frontbuffer_address) {
  std::optional<Frame> replaced;
  // The waiting frame is copied out before the new one overwrites it: if 3 was presented and 4
  // waits, this returns 4 and 5 waits.
  if (Ready()) {  // never shown
    ++dropped_;
    replaced = latest_;
  }
  ++latest_.number;
  latest_.done_ns = at_ns;
  latest_.frontbuffer_address = frontbuffer_address;
  return replaced;
}

std::optional<FrameLedger::Frame> FrameLedger::TakeReady() {
  if (!Ready()) return std::nullopt;
  presented_ = latest_.number;
  ++presented_count_;
  return latest_;
}

}  // namespace vek::hostsim
