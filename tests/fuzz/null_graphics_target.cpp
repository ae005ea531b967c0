// Guest register traffic on null graphics: the input decodes to IGraphicsControl calls of a
// graphics system with no driver attached, with any register index, value, display mode and
// write-back address, and with one of two guest memories or none.
//
// The model: a file of 16384 words; five registers that answer 0x08100748, 0x0000200E, the height
// (at most 4095), 1 and the packed size while a display is set up, and 0 before; indexes above
// 0x3FFF that read 0 and keep nothing; and each write of register 0x1C5 stored, then, with a
// display and a nonzero write-back address, written big-endian at the address's low 29 bits of the
// current guest memory, when the word fits there, and nowhere else. Reads are compared at once;
// the written word and the write counts after every write-back, and all of guest memory at the end;
// and the register file at the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "graphics/graphics_system.h"
#include "hostsim/guest_memory.h"

namespace vek::fuzz {
namespace {

constexpr std::uint32_t kRegisters = 16384;
constexpr std::size_t kMemoryBytes = 256;
constexpr std::uint32_t kRingPointer = 0x1C5;
// Registers whose answers do not depend on what was written; indexes just past the file.
constexpr std::array<std::uint32_t, 8> kInterestingIndexes = {0x0F00, 0x0F01, 0x194C, 0x1951,
                                                              0x1961, 0x1C5,  0x3FFF, 0x4000};

struct Model {
  std::vector<std::uint32_t> registers = std::vector<std::uint32_t>(kRegisters, 0);
  int memory = -1;  // which guest memory the display was set up with; -1: none
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t writeback_address = 0;
  std::array<std::vector<std::uint8_t>, 2> bytes{std::vector<std::uint8_t>(kMemoryBytes, 0),
                                                 std::vector<std::uint8_t>(kMemoryBytes, 0)};
  std::array<std::uint64_t, 2> writes{};
  std::array<std::uint64_t, 2> failed_writes{};
  std::vector<std::uint32_t> written;  // every index a write named, in range or not

  std::uint32_t Read(std::uint32_t index) const {
    if (memory < 0 || index > 0x3FFF) return 0;
    const std::uint32_t w = width < 4095 ? width : 4095;
    const std::uint32_t h = height < 4095 ? height : 4095;
    switch (index) {
      case 0x0F00:
        return 0x08100748;
      case 0x0F01:
        return 0x0000200E;
      case 0x194C:
        return h;
      case 0x1951:
        return 1;
      case 0x1961:
        return (w << 16) | h;
      default:
        return registers[index];
    }
  }

  // True when the write reached guest memory (or was refused there).
  bool Write(std::uint32_t index, std::uint32_t value) {
    written.push_back(index);
    if (index > 0x3FFF) return false;
    registers[index] = value;
    if (index != kRingPointer || memory < 0 || writeback_address == 0) return false;
    const std::uint32_t address = writeback_address & 0x1FFFFFFF;
    const auto slot = static_cast<std::size_t>(memory);
    if (std::uint64_t{address} + 4 > kMemoryBytes) {
      ++failed_writes[slot];
      return true;
    }
    for (int i = 0; i < 4; ++i) {
      bytes[slot][address + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    ++writes[slot];
    return true;
  }
};

void CompareCounts(const Model& model, hostsim::GuestMemory& memory, std::size_t slot,
                   const char* where) {
  if (memory.WriteCount() != model.writes[slot] ||
      memory.FailedWriteCount() != model.failed_writes[slot]) {
    Mismatch("{}: guest memory {} saw {} writes and {} refused, the model {} and {}", where, slot,
             memory.WriteCount(), memory.FailedWriteCount(), model.writes[slot],
             model.failed_writes[slot]);
  }
}

std::uint32_t ModelWord(const Model& model, std::size_t slot, std::uint32_t address) {
  const std::uint8_t* b = &model.bytes[slot][address];
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

// After a write of the ring-buffer pointer: the counts of both memories, and the word written.
void CompareWriteBack(const Model& model,
                      std::array<std::unique_ptr<hostsim::GuestMemory>, 2>& real) {
  for (std::size_t slot = 0; slot < 2; ++slot)
    CompareCounts(model, *real[slot], slot, "after a write-back");
  const std::uint32_t address = model.writeback_address & 0x1FFFFFFF;
  if (model.memory < 0 || std::uint64_t{address} + 4 > kMemoryBytes) return;
  const auto slot = static_cast<std::size_t>(model.memory);
  const std::uint32_t word = *real[slot]->Read32(address);
  if (word != ModelWord(model, slot, address)) {
    Mismatch("after a write-back: guest memory {} holds {:08X} at {:08X}, the model {:08X}", slot,
             word, address, ModelWord(model, slot, address));
  }
}

// Every word of both memories: nothing was written outside the write-back addresses.
void CompareMemory(const Model& model, std::array<std::unique_ptr<hostsim::GuestMemory>, 2>& real) {
  for (std::size_t slot = 0; slot < 2; ++slot) {
    CompareCounts(model, *real[slot], slot, "at the end");
    for (std::uint32_t address = 0; address < kMemoryBytes; address += 4) {
      const std::uint32_t word = *real[slot]->Read32(address);
      if (word != ModelWord(model, slot, address)) {
        Mismatch("at the end: guest memory {} holds {:08X} at {:08X}, the model {:08X}", slot, word,
                 address, ModelWord(model, slot, address));
      }
    }
  }
}

void CompareRead(gpu::IGraphicsControl& control, const Model& model, std::uint32_t index) {
  const std::uint32_t got = control.ReadRegister(index);
  const std::uint32_t expected = model.Read(index);
  if (got != expected) {
    Mismatch("register {:04X} reads {:08X}, the model {:08X} (display {}x{}, memory {})", index,
             got, expected, model.width, model.height, model.memory);
  }
}

// A dimension: mostly around the 12-bit limit, sometimes any word.
std::uint32_t Dimension(ByteReader& in) {
  const std::uint8_t form = in.U8();
  if (form & 1) return in.U32();
  return in.U16() & 0x1FFF;
}

// A write-back address: any word, or one inside (or just past) guest memory with any of the three
// bits above the mask.
std::uint32_t WriteBackAddress(ByteReader& in) {
  const std::uint8_t form = in.U8();
  if (form & 1) return in.U32();
  return (in.U16() % (kMemoryBytes + 8)) | (static_cast<std::uint32_t>(form >> 5) << 29);
}

}  // namespace

void FuzzNullGraphics(std::span<const std::uint8_t> input) {
  ByteReader in(input);
  std::array<std::unique_ptr<hostsim::GuestMemory>, 2> memories = {
      std::make_unique<hostsim::GuestMemory>(kMemoryBytes),
      std::make_unique<hostsim::GuestMemory>(kMemoryBytes)};
  gpu::GraphicsSystem system;
  gpu::IGraphicsControl& control = system;
  Model model;

  while (!in.Empty()) {
    switch (in.U8() % 9) {
      case 0: {  // InitializeDisplay with memory 0, 1 or none
        DisplayMode mode;
        mode.word0 = in.U8();
        mode.width = Dimension(in);
        mode.height = Dimension(in);
        mode.refresh_rate = 60.0f;
        const int memory = in.U8() % 3 - 1;
        const Result<> done = control.InitializeDisplay(
            mode, memory < 0 ? nullptr : memories[static_cast<std::size_t>(memory)].get(), in.U32(),
            in.U32());
        if (!done) Mismatch("InitializeDisplay without a driver failed: {}", done.error().message);
        model.memory = memory;
        model.width = mode.width;
        model.height = mode.height;
        break;
      }
      case 1:
        control.ReleaseDisplay(in.U32());
        model.memory = -1;
        break;
      case 2:
        control.InitializeRingBuffer(in.U32(), in.U32());
        break;
      case 3: {
        const std::uint32_t address = WriteBackAddress(in);
        control.EnableRingBufferRPtrWriteBack(address, in.U32());
        model.writeback_address = address;
        break;
      }
      case 4:
        CompareRead(control, model, in.U32());
        break;
      case 5: {
        const std::uint32_t index = in.U32();
        const std::uint32_t value = in.U32();
        control.WriteRegister(index, value);
        if (model.Write(index, value)) CompareWriteBack(model, memories);
        break;
      }
      case 6:
        control.PostRequest(in.U32(), in.U32());
        break;
      case 7: {  // the ring-buffer pointer, and what it reads
        const std::uint32_t value = in.U32();
        control.WriteRegister(kRingPointer, value);
        if (model.Write(kRingPointer, value)) CompareWriteBack(model, memories);
        CompareRead(control, model, kRingPointer);
        break;
      }
      case 8: {  // a write, then a read, of a register with a fixed answer or at the edge
        const std::uint32_t index = kInterestingIndexes[in.U8() % kInterestingIndexes.size()];
        const std::uint32_t value = in.U32();
        control.WriteRegister(index, value);
        if (model.Write(index, value)) CompareWriteBack(model, memories);
        CompareRead(control, model, index);
        break;
      }
    }
  }

  CompareMemory(model, memories);
  // The register file, with a display set up so that every word shows: each index a write
  // named, where a wrong index would have put it (the low 14 bits, the neighbours), and a spread of
  // the rest. Reading all 16384 words in every run would slow the fuzzer down tenfold.
  DisplayMode mode;
  mode.width = 640;
  mode.height = 480;
  if (!control.InitializeDisplay(mode, memories[0].get(), 0, 0)) Mismatch("InitializeDisplay");
  model.memory = 0;
  model.width = mode.width;
  model.height = mode.height;
  for (const std::uint32_t index : model.written) {
    for (const std::uint32_t near : {index, index & 0x3FFF, index - 1, index + 1}) {
      CompareRead(control, model, near);
    }
  }
  for (std::uint32_t index = 0; index < kRegisters + 4; index += 61) {
    CompareRead(control, model, index);
  }
  CompareRead(control, model, 0xFFFFFFFF);
  control.ReleaseDisplay(0);
}

}  // namespace vek::fuzz
