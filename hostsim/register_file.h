// The simulated driver's Xenos register file, and the registers that mean something to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vek::hostsim {

// Registers of the Xenos interface.
inline constexpr std::uint32_t kRegisterCount = 16384;  // indexes 0x0000 .. 0x3FFF
// The command processor's ring read pointer; written back to guest memory once enabled.
inline constexpr std::uint32_t kRingReadPointerRegister = 0x1C5;
// Guest physical addresses are the low 29 bits of the address the guest gives.
inline constexpr std::uint32_t kGuestPhysicalMask = 0x1FFFFFFF;
// A simulated title writes any value here when it has finished a frame. Null graphics gives this
// index no meaning.
inline constexpr std::uint32_t kFrameDoneRegister = 0x3F00;
// Before that write, the guest address of the front buffer that holds the frame: the buffer the
// display shows from that frame's present on (0, or never written: the display's own address).
// Null graphics gives this index no meaning either.
inline constexpr std::uint32_t kFrontBufferAddressRegister = 0x3F01;

// [any thread, lock-free] The register words, each read and written on its own (relaxed).
class RegisterFile {
 public:
  // Indexes from kRegisterCount on read 0.
  std::uint32_t Read(std::uint32_t index) const {
    if (index >= kRegisterCount) return 0;
    return words_[index].load(std::memory_order_relaxed);
  }
  // Indexes from kRegisterCount on are ignored (false).
  bool Write(std::uint32_t index, std::uint32_t value) {
    if (index >= kRegisterCount) return false;
    words_[index].store(value, std::memory_order_relaxed);
    return true;
  }

 private:
  std::array<std::atomic<std::uint32_t>, kRegisterCount> words_{};
};

}  // namespace vek::hostsim
