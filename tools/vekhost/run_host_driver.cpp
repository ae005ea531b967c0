/*
 * Waits for a host driver to end by polling Ended, and returns without a result if the bound
 * passes first.
 */
#include "tools/vekhost/run_host_driver.h"

#include <thread>

namespace vek::vekhost {

void RunHostDriver::AwaitEnd(std::chrono::milliseconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!Ended() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vek::vekhost
