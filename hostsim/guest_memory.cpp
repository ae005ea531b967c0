#include "hostsim/guest_memory.h"

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

std::unexpected<Error> OutsideError(std::uint32_t address) {
  return MakeError(kErrorKindOutOfRange,
                   Format("guest address 0x{:08X} is outside guest memory", address));
}

}  // namespace

GuestMemory::GuestMemory(std::size_t size) : size_(size), bytes_(size, 0) {}

GuestMemory::~GuestMemory() = default;

Result<> GuestMemory::Write32(std::uint32_t address, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // Compared as sizes so that an address near the top of the 32-bit range cannot wrap.
  if (size_ < 4 || std::size_t{address} > size_ - 4) {
    ++failed_writes_;
    return OutsideError(address);
  }
  // Most significant byte first: the console is big-endian.
  bytes_[address] = static_cast<std::uint8_t>(value >> 24);
  bytes_[address + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes_[address + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes_[address + 3] = static_cast<std::uint8_t>(value);
  ++writes_;
  last_write_ = WriteRecord{address, value};
  return {};
}

Result<std::uint32_t> GuestMemory::Read32(std::uint32_t address) const {
  std::lock_guard lock(mutex_);
  if (size_ < 4 || std::size_t{address} > size_ - 4) return OutsideError(address);
  return (std::uint32_t{bytes_[address]} << 24) | (std::uint32_t{bytes_[address + 1]} << 16) |
         (std::uint32_t{bytes_[address + 2]} << 8) | std::uint32_t{bytes_[address + 3]};
}

std::uint64_t GuestMemory::WriteCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::uint64_t GuestMemory::FailedWriteCount() const {
  std::lock_guard lock(mutex_);
  return failed_writes_;
}

std::optional<GuestMemory::WriteRecord> GuestMemory::LastWrite() const {
  std::lock_guard lock(mutex_);
  return last_write_;
}

}  // namespace vek::hostsim
