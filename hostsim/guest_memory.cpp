/*
 * Serves word and block access to one byte array whose length is fixed at construction. Each
 * access takes the mutex, checks its range against that length, and only then touches bytes, so a
 * refused call leaves the array as it was. Word access goes byte by byte in big-endian order,
 * while blocks are copied raw or with each word reversed. Counters change under the same lock as
 * the bytes they describe.
 */
#include "hostsim/guest_memory.h"

#include <cstring>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

std::unexpected<Error> OutsideError(std::uint32_t address) {
  return MakeError(kErrorKindOutOfRange,
                   Format("guest address 0x{:08X} is outside guest memory", address));
}

// Whether `length` bytes from `address` lie inside `size`; compared as sizes so that no sum wraps.
bool BlockFits(std::size_t size, std::uint32_t address, std::size_t length) {
  // The first test must pass before the subtraction, which would otherwise wrap. With size 16 and
  // address 12, length 4 fits and 5 does not; address 16 fits only with length 0.
  return std::size_t{address} <= size && length <= size - std::size_t{address};
}

std::unexpected<Error> OutsideBlockError(std::uint32_t address, std::size_t length) {
  return MakeError(kErrorKindOutOfRange,
                   Format("guest block 0x{:08X} of {} bytes is outside guest memory", address,
                          length));
}

}  // namespace

GuestMemory::GuestMemory(std::size_t size) : size_(size), bytes_(size, 0) {}

GuestMemory::~GuestMemory() = default;

Result<> GuestMemory::Write32(std::uint32_t address, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // Compared as sizes so that an address near the top of the 32-bit range cannot wrap.
  if (size_ < 4 || std::size_t{address} > size_ - 4) {
    // Counts refused words only; a refused block leaves this counter alone.
    ++failed_writes_;
    return OutsideError(address);
  }
  // Most significant byte first: the console is big-endian.
  bytes_[address] = static_cast<std::uint8_t>(value >> 24);
  // 0x12345678 at address 8 puts 0x12 in byte 8 and 0x78 in byte 11, whatever the host's own byte
  // order.
  bytes_[address + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes_[address + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes_[address + 3] = static_cast<std::uint8_t>(value);
  ++writes_;
  last_write_ = WriteRecord{address, value};
  return {};
}

Result<std::uint32_t> GuestMemory::Read32(std::uint32_t address) const {
  std::lock_guard lock(mutex_);
  // The size test comes first because size_ - 4 would wrap for an array under 4 bytes.
  if (size_ < 4 || std::size_t{address} > size_ - 4) return OutsideError(address);
  return (std::uint32_t{bytes_[address]} << 24) | (std::uint32_t{bytes_[address + 1]} << 16) |
         (std::uint32_t{bytes_[address + 2]} << 8) | std::uint32_t{bytes_[address + 3]};
}

Result<> GuestMemory::WriteBlock(std::uint32_t address, std::span<const std::byte> bytes) {
  std::lock_guard lock(mutex_);
  if (!BlockFits(size_, address, bytes.size())) return OutsideBlockError(address, bytes.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes. An
  // empty block that fits still counts as a write.
  if (!bytes.empty()) std::memcpy(bytes_.data() + address, bytes.data(), bytes.size());
  ++block_writes_;
  return {};
}

Result<> GuestMemory::ReadBlock(std::uint32_t address, std::span<std::byte> bytes) const {
  std::lock_guard lock(mutex_);
  if (!BlockFits(size_, address, bytes.size())) return OutsideBlockError(address, bytes.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), bytes_.data() + address, bytes.size());
  return {};
}

Result<> GuestMemory::ReadBlockWordsSwapped(std::uint32_t address,
                                            std::span<std::byte> bytes) const {
  std::lock_guard lock(mutex_);
  if (!BlockFits(size_, address, bytes.size())) return OutsideBlockError(address, bytes.size());
  const std::uint8_t* from = bytes_.data() + address;
  std::byte* to = bytes.data();
  const std::size_t words = bytes.size() / 4;
  for (std::size_t i = 0; i < words; ++i, from += 4, to += 4) {
    std::uint32_t w;
    // Copying through a local allows unaligned addresses on both sides and keeps the swap from
    // reading the destination.
    std::memcpy(&w, from, 4);
    w = __builtin_bswap32(w);
    std::memcpy(to, &w, 4);
  }
  // For 10 bytes, the loop swaps two words and leaves both pointers at offset 8, where the last 2
  // bytes are copied in order.
  if (const std::size_t tail = bytes.size() % 4; tail != 0) std::memcpy(to, from, tail);
  return {};
}

std::uint64_t GuestMemory::BlockWriteCount() const {
  std::lock_guard lock(mutex_);
  return block_writes_;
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
