/*
 * Keeps the register words in one fixed array that callers reach through the interface pointer the
 * factory returns.
 */
#include "floor_registers.h"

#include <array>
#include <atomic>

namespace vek::gpu::bench {
namespace {

// Must stay a power of two: kWords - 1 is the index mask, so index 16384 wraps to word 0 instead
// of running past the array.
constexpr std::uint32_t kWords = 16384;

class FloorRegisterFile final : public FloorRegisters {
 public:
  std::uint32_t Read(std::uint32_t index) override {
    return words_[index & (kWords - 1)].load(std::memory_order_relaxed);
  }
  void Write(std::uint32_t index, std::uint32_t value) override {
    words_[index & (kWords - 1)].store(value, std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<std::uint32_t>, kWords> words_{};
};

}  // namespace

std::unique_ptr<FloorRegisters> MakeFloorRegisters() {
  return std::make_unique<FloorRegisterFile>();
}

}  // namespace vek::gpu::bench
