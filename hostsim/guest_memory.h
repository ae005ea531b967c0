// Guest memory as the host gives it to drivers and the graphics module: a byte array of a fixed
// size, addressed from 0.
//
// The console is big-endian: a 32-bit word is stored most significant byte first, so the guest
// reads back at its address exactly the value written. Words may sit at any byte address; a word
// that does not fit wholly inside the array is refused.
//
// Blocks of bytes (a front buffer the title draws, the copy a driver presents from) move under the
// same lock, taken once per block, so that a block read never sees half of a block written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "host/driver.h"
#include "host/error.h"

namespace vek::hostsim {

class GuestMemory : public IGuestMemory {
 public:
  // One write of Write32, as LastWrite gives it.
  struct WriteRecord {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    friend bool operator==(const WriteRecord&, const WriteRecord&) = default;
  };

  // `size` bytes, all 0.
  explicit GuestMemory(std::size_t size);
  ~GuestMemory() override;

  // [any thread] Stores `value` big-endian at `address`. A word that does not fit is
  // kErrorKindOutOfRange, "guest address 0x12345678 is outside guest memory", and changes nothing.
  Result<> Write32(std::uint32_t address, std::uint32_t value) override;
  // [any thread] The big-endian word at `address`, or the same error as Write32.
  Result<std::uint32_t> Read32(std::uint32_t address) const;

  // [any thread; holds the lock for the whole block] Copies `bytes` to `address` onward, or the
  // guest's bytes from `address` onward into `bytes`. A block that does not fit wholly is
  // kErrorKindOutOfRange, "guest block 0x12345678 of 16 bytes is outside guest memory", and
  // copies nothing. Block writes are not Write32 calls: WriteCount and LastWrite leave them out.
  Result<> WriteBlock(std::uint32_t address, std::span<const std::byte> bytes);
  Result<> ReadBlock(std::uint32_t address, std::span<std::byte> bytes) const;
  // [any thread; holds the lock for the whole block] As ReadBlock, with each 4-byte word's bytes
  // reversed on the way (the console's big-endian words into little-endian ones); a trailing part
  // shorter than a word is copied as it is. `bytes` is only written, each byte once, so it may be
  // memory that is slow to read (a GPU's write-combined mapping).
  Result<> ReadBlockWordsSwapped(std::uint32_t address, std::span<std::byte> bytes) const;
  // [any thread] Successful WriteBlock calls since construction.
  std::uint64_t BlockWriteCount() const;

  // [any thread] Successful, and refused, Write32 calls since construction.
  std::uint64_t WriteCount() const;
  std::uint64_t FailedWriteCount() const;
  // [any thread] The last successful Write32, or nullopt.
  std::optional<WriteRecord> LastWrite() const;

  std::size_t Size() const { return size_; }

 private:
  // Word writes are rare (register write-backs, test set-up), so one lock keeps every byte of a
  // word together without requiring aligned words; blocks are one copy each under it.
  const std::size_t size_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;        // guarded by mutex_
  std::uint64_t writes_ = 0;               // guarded by mutex_
  std::uint64_t failed_writes_ = 0;        // guarded by mutex_
  std::uint64_t block_writes_ = 0;         // guarded by mutex_
  std::optional<WriteRecord> last_write_;  // guarded by mutex_
};

}  // namespace vek::hostsim
