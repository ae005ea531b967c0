// Threads that keep cores busy: a stand-in for a title's CPU threads, so that a run shows what a
// busy machine does to the presentation thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vek::hostsim {

class SpinLoad {
 public:
  // [control thread] Starts `threads` threads that spin at the default priority until the object
  // is destroyed; 0 starts none.
  explicit SpinLoad(unsigned threads);
  // [control thread; blocks until every spinning thread has ended]
  ~SpinLoad();
  SpinLoad(const SpinLoad&) = delete;
  SpinLoad& operator=(const SpinLoad&) = delete;

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
  // [any thread] How many spins all threads have made so far; it grows while they run.
  std::uint64_t Spins() const { return spins_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> spins_{0};
  std::vector<std::jthread> threads_;
};

}  // namespace vek::hostsim
