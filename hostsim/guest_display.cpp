/*
 * Checks and stores the title's display, then copies presented frames out of guest memory into
 * room the caller provides. Set fills the shared fields, Copy reads them and Release clears the
 * memory pointer, all under one mutex.
 */
#include "hostsim/guest_display.h"

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

// Subtracting avoids the wrap that address + bytes could have. For a size of 0x1000 and address
// 0xF00, 0x100 bytes fit and 0x101 do not.
bool Inside(const GuestMemory& memory, std::uint64_t address, std::uint64_t bytes) {
  return address <= memory.Size() && bytes <= memory.Size() - address;
}

}  // namespace

Result<> GuestDisplay::Set(const DisplayMode& mode, IGuestMemory* memory,
                           std::uint32_t frontbuffer_address, std::uint32_t frontbuffer_pitch) {
  auto* guest_memory = dynamic_cast<GuestMemory*>(memory);
  const std::uint64_t bytes = std::uint64_t{frontbuffer_pitch} * mode.height;
  const auto refuse = [this](std::string message) {
    return MakeError(kErrorKindInvalidArgument, Format("{}: {}", driver_, message));
  };
  if (guest_memory == nullptr) return refuse("the display's guest memory is not this host's");
  if (mode.width == 0 || mode.height == 0)
    return refuse(Format("a display of {}x{} has no pixels", mode.width, mode.height));
  if (frontbuffer_pitch % 4 != 0 || frontbuffer_pitch / 4 < mode.width) {
    return refuse(Format("front buffer pitch {} is not a multiple of 4 of at least {} bytes",
                         frontbuffer_pitch, std::uint64_t{mode.width} * 4));
  }
  if (!Inside(*guest_memory, frontbuffer_address, bytes)) {
    return refuse(Format("the front buffer at 0x{:08X}, {} bytes, is outside guest memory",
                         frontbuffer_address, bytes));
  }
  // Locked only after every check has passed, so a refused call leaves the old display in place
  // and Copy sees the fields change together.
  std::lock_guard lock(mutex_);
  memory_ = guest_memory;
  shape_ = {mode.width, mode.height, frontbuffer_pitch};
  frontbuffer_address_ = frontbuffer_address;
  return {};
}

void GuestDisplay::Release() {
  // Taken after any copy in flight.
  std::lock_guard lock(mutex_);
  memory_ = nullptr;
}

Result<bool> GuestDisplay::Copy(const PresentedFrame& frame, const Destination& destination) {
  if (frame.number == 0) return false;
  std::lock_guard lock(mutex_);
  if (memory_ == nullptr) return false;
  const std::uint32_t address =
      frame.frontbuffer_address != 0 ? frame.frontbuffer_address : frontbuffer_address_;
  const std::uint64_t bytes = std::uint64_t{shape_.pitch} * shape_.height;
  // A frame can bring its own address, which Set did not check, so the range is tested for each
  // copy.
  if (!Inside(*memory_, address, bytes)) {
    return MakeError(kErrorKindOutOfRange,
                     Format("{}: frame {}'s front buffer at 0x{:08X}, {} bytes, is outside guest "
                            "memory",
                            driver_, frame.number, address, bytes));
  }
  // Runs with the mutex held, so the callback must not call back into this object: std::mutex is
  // not recursive.
  Result<std::span<std::byte>> to = destination(shape_);
  if (!to) return std::unexpected(to.error());
  if (to->size() < bytes) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("{}: {} bytes of room for a front buffer of {}", driver_, to->size(),
                            bytes));
  }
  // Larger room is accepted, but only its first `bytes` are handed to the read.
  if (Result<> read = memory_->ReadBlockWordsSwapped(address, to->first(bytes)); !read)
    return std::unexpected(read.error());
  return true;
}

}  // namespace vek::hostsim
