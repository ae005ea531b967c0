// The floor of the register benchmarks: what a register access through an interface cannot beat,
// one virtual call that ends in one relaxed atomic access on a plain array. The implementation
// lives in its own translation unit, so the optimiser cannot see through the call.
#pragma once

#include <cstdint>
#include <memory>

namespace vek::gpu::bench {

class FloorRegisters {
 public:
  virtual ~FloorRegisters() = default;
  virtual std::uint32_t Read(std::uint32_t index) = 0;
  virtual void Write(std::uint32_t index, std::uint32_t value) = 0;
};

// A file of 16384 words, all 0.
std::unique_ptr<FloorRegisters> MakeFloorRegisters();

}  // namespace vek::gpu::bench
