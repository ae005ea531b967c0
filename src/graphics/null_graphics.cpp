#include "graphics/null_graphics.h"

#include <algorithm>
#include <atomic>

#include "graphics/log_category.h"
#include "host/log.h"

namespace vek::gpu {
namespace {

// Claimed by the first failed write-back that gets logged, in any graphics system; never cleared,
// so the warning is written at most once per process. Taken only when the warning level is on.
constinit std::atomic_flag write_back_warned;

}  // namespace

std::uint32_t NullReadRegister(const GraphicsCore& core, std::uint32_t index) {
  if (core.guest_memory == nullptr || index >= kNullRegisterCount) return 0;
  const std::uint32_t width = std::min(core.display_mode.width, kDisplayDimensionMax);
  const std::uint32_t height = std::min(core.display_mode.height, kDisplayDimensionMax);
  switch (index) {
    case kRegisterGpuId0:
      return kGpuId0Answer;
    case kRegisterGpuId1:
      return kGpuId1Answer;
    case kRegisterDisplayHeight:
      return height;
    case kRegisterDisplayPresent:
      return kDisplayPresentAnswer;
    case kRegisterDisplaySize:
      return (width << 16) | height;
    default:
      return core.registers.words[index].load(std::memory_order_relaxed);
  }
}

void NullWriteRegister(GraphicsCore& core, std::uint32_t index, std::uint32_t value) {
  if (index >= kNullRegisterCount) return;
  core.registers.words[index].store(value, std::memory_order_relaxed);
  if (index != kRegisterRingBufferPointer) return;
  IGuestMemory* const memory = core.guest_memory;
  // Zero as stored means no write-back; the mask comes after that test.
  if (memory == nullptr || core.writeback_address == 0) return;
  const std::uint32_t address = core.writeback_address & kGuestPhysicalAddressMask;
  const Result<> written = memory->Write32(address, value);
  if (!written && kLogCategory.IsEnabled(log::Level::kWarning) &&
      !write_back_warned.test_and_set()) {
    log::Write(kLogCategory, log::Level::kWarning, "null graphics: write back to {:08X} failed, {}",
               address, written.error().message);
  }
}

}  // namespace vek::gpu
