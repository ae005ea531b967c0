// Accounting of the block allocator, for tests: what is live, how many calls were made, and a
// switch that makes an allocation fail on purpose.
#pragma once

#include <cstdint>

#include "host/export.h"

namespace vek::memory {

struct BlockStats {
  std::uint64_t live_blocks = 0;  // NewBlock results not yet given to DeleteBlock
  std::uint64_t live_bytes = 0;   // their requested sizes
  std::uint64_t total_calls = 0;  // NewBlock calls since load, failed ones included
};

// [any thread]
VEKBASE_API BlockStats GetBlockStats();

// [any thread] The nth NewBlock call from now fails (1: the next one): a throwing call throws
// std::bad_alloc, a no-throw call returns null. 0 disarms the switch. Each arming fails one call.
VEKBASE_API void FailNthAllocation(std::uint64_t n);

}  // namespace vek::memory
