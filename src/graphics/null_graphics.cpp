#include "graphics/null_graphics.h"

#include <atomic>

#include "graphics/log_category.h"
#include "host/log.h"

namespace vek::gpu {
namespace {

// Claimed by the first failed write-back that gets logged, in any graphics system; never cleared,
// so the warning is written at most once per process. Taken only when the warning level is on.
constinit std::atomic_flag write_back_warned;

}  // namespace

void NullWriteBack(GraphicsCore& core, std::uint32_t value) {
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
