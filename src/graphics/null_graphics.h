// Null graphics: how the graphics system answers the guest's GPU registers with no driver
// attached, so that a title runs without any host rendering.
//
// A file of 16384 registers keeps what the guest writes; five registers give fixed answers (three
// of them from the display mode), and the ring-buffer pointer the guest writes is reported back at
// once at the read-pointer write-back address, as if the GPU had consumed every command.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "graphics/graphics_core.h"

namespace vek::gpu {

// Guest-visible registers and answers of null graphics.
// Identification words the guest polls to find the GPU.
inline constexpr std::uint32_t kRegisterGpuId0 = 0x0F00;
inline constexpr std::uint32_t kGpuId0Answer = 0x08100748;
inline constexpr std::uint32_t kRegisterGpuId1 = 0x0F01;
inline constexpr std::uint32_t kGpuId1Answer = 0x0000200E;
// The display height in lines, at most 12 bits.
inline constexpr std::uint32_t kRegisterDisplayHeight = 0x194C;
// The guest reads this register to poll for the display controller; 1: it is there.
inline constexpr std::uint32_t kRegisterDisplayPresent = 0x1951;
inline constexpr std::uint32_t kDisplayPresentAnswer = 1;
// The display size: width in bits 16..27, height in bits 0..11.
inline constexpr std::uint32_t kRegisterDisplaySize = 0x1961;
// The largest width or height the display registers can hold.
inline constexpr std::uint32_t kDisplayDimensionMax = 0xFFF;
// The ring-buffer pointer the guest writes; written back at once to guest memory.
inline constexpr std::uint32_t kRegisterRingBufferPointer = 0x1C5;
// Guest physical addresses are the low 29 bits of the address the guest gives.
inline constexpr std::uint32_t kGuestPhysicalAddressMask = 0x1FFFFFFF;

// [guest threads, lock-free, allocation-free] 0 before the display is set up without a driver and
// for an index above 0x3FFF; the five fixed answers whatever was written; else the stored word.
// Inline: it is the guest's hot path when no driver is attached.
inline std::uint32_t NullReadRegister(const GraphicsCore& core, std::uint32_t index) {
  if (core.guest_memory == nullptr || index >= kNullRegisterCount) return 0;
  switch (index) {
    case kRegisterGpuId0:
      return kGpuId0Answer;
    case kRegisterGpuId1:
      return kGpuId1Answer;
    case kRegisterDisplayHeight:
      return std::min(core.display_mode.height, kDisplayDimensionMax);
    case kRegisterDisplayPresent:
      return kDisplayPresentAnswer;
    case kRegisterDisplaySize:
      return (std::min(core.display_mode.width, kDisplayDimensionMax) << 16) |
             std::min(core.display_mode.height, kDisplayDimensionMax);
    default:
      return core.registers.words[index].load(std::memory_order_relaxed);
  }
}

// [guest threads] Reports a value written to the ring-buffer pointer at the read-pointer write-back
// address, when a display and a write-back address are set.
void NullWriteBack(GraphicsCore& core, std::uint32_t value);

// [guest threads, lock-free] Stores the word (an index above 0x3FFF is ignored). A write of the
// ring-buffer pointer with a display and a write-back address set also calls the guest memory's
// Write32; its failure warns once per process and is otherwise dropped.
// Inline for the hot path; only the ring-buffer pointer goes on to the write-back.
inline void NullWriteRegister(GraphicsCore& core, std::uint32_t index, std::uint32_t value) {
  if (index >= kNullRegisterCount) return;
  core.registers.words[index].store(value, std::memory_order_relaxed);
  if (index == kRegisterRingBufferPointer) NullWriteBack(core, value);
}

}  // namespace vek::gpu
