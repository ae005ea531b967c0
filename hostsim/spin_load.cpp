#include "hostsim/spin_load.h"

#include <stop_token>

namespace vek::hostsim {

SpinLoad::SpinLoad(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this](std::stop_token stop) {
      // Counted in a local and published now and then, so the threads do not share a cache line
      // on every spin.
      std::uint64_t spins = 0;
      while (!stop.stop_requested()) {
        if ((++spins & 0xFFFF) == 0) spins_.fetch_add(0x10000, std::memory_order_relaxed);
      }
    });
  }
}

SpinLoad::~SpinLoad() {
  for (std::jthread& thread : threads_) thread.request_stop();
  threads_.clear();  // joins
}

}  // namespace vek::hostsim
