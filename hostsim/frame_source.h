// Where the simulated driver's frames come from, and what became of them: self-timed frames
// finish on a drawn schedule, submitted ones when the title says so; each finished frame is
// either presented or replaced by a newer one first (dropped).
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace vek::hostsim {

enum class FrameSource : std::uint8_t {
  kSelfTimed,  // each frame finishes a drawn frame time after the previous one
  kSubmitted,  // a frame finishes at each write of kFrameDoneRegister (or SubmitFrame)
};

// The finish times of self-timed frames: each a frame time after the one before, drawn uniformly
// within mean ± jitter (never below a microsecond, so a wide jitter cannot stall the schedule).
// [not thread-safe: the owner locks]
class SelfTimedFrames {
 public:
  // The first frame finishes one drawn frame time after `start_ns`.
  SelfTimedFrames(double mean_ms, double jitter_ms, std::uint64_t seed, std::int64_t start_ns);

  // When the next frame finishes.
  std::int64_t next_done_ns() const { return next_done_ns_; }
  // That frame has finished: draws the one after it.
  void Advance() { next_done_ns_ += Draw(); }

 private:
  std::int64_t Draw();

  double mean_ms_;
  double jitter_ms_;
  std::mt19937_64 rng_;
  std::int64_t next_done_ns_ = 0;
};

// The finished frames: the latest one waits for a present, and one that a newer frame replaces
// before a present is dropped. Frames are numbered from 1. [not thread-safe: the owner locks]
class FrameLedger {
 public:
  struct Frame {
    std::uint64_t number = 0;
    std::int64_t done_ns = 0;  // when it finished
    // The guest address of the front buffer the frame was handed over in; 0: the display's own.
    std::uint32_t frontbuffer_address = 0;
  };

  // A frame finished at `at_ns`, handed over in the front buffer at `frontbuffer_address` (0: the
  // display's own); the one waiting before it, if any, is dropped and returned.
  std::optional<Frame> Finish(std::int64_t at_ns, std::uint32_t frontbuffer_address = 0);
  // A finished frame waits for a present.
  bool Ready() const { return latest_.number > presented_; }
  // The latest finished frame (number 0 before any).
  const Frame& Latest() const { return latest_; }
  // The waiting frame, now presented; nothing when none waits.
  std::optional<Frame> TakeReady();

  std::uint64_t done() const { return latest_.number; }
  std::uint64_t presented() const { return presented_count_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  Frame latest_;
  std::uint64_t presented_ = 0;  // the number of the last frame presented
  std::uint64_t presented_count_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace vek::hostsim
