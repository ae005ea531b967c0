/*
 * Checks that a spin load has the number of threads asked for, zero included, and that its
 * published count grows only when there are threads to spin.
 */
#include "hostsim/spin_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vek::hostsim {
namespace {

TEST(SpinLoadTest, ThreadsSpinUntilDestroyed) {
  for (const unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    SpinLoad load(threads);
    EXPECT_EQ(load.threads(), threads);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each published step is 65536 spins of one thread.
    while (threads > 0 && load.Spins() < 3 * 0x10000 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (threads > 0) {
      EXPECT_GE(load.Spins(), 3u * 0x10000);
    } else {
      // Gives a thread that should not exist time to publish something before the count is
      // checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(load.Spins(), 0u);
    }
  }
}

}  // namespace
}  // namespace vek::hostsim
