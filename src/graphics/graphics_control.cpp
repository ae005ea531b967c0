// The guest-facing side: forwarded to a Xenos driver, warned about with a driver without one, and
// answered by null graphics with no driver. Forwarded calls run on the guest's thread without any
// lock of ours.
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "graphics/graphics_system.h"
#include "graphics/log_category.h"
#include "graphics/null_graphics.h"
#include "host/log.h"

namespace vek::gpu {
namespace {

// [guest threads] The one warning per core about ring-buffer work that the attached driver cannot
// run. When the warning level is off at the first call, the warning is spent unwritten.
void WarnNoXenos(GraphicsCore& core, std::string_view function) {
  if (core.warned_no_xenos.exchange(true)) return;
  if (kLogCategory.IsEnabled(log::Level::kWarning)) {
    log::Write(kLogCategory, log::Level::kWarning, "{} has no Xenos graphics driver to run it",
               function);
  }
}

}  // namespace

Result<> GraphicsSystem::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                           std::uint32_t frontbuffer_address,
                                           std::uint32_t frontbuffer_pitch) {
  if (IDriver* const driver = core->attached_driver) {
    return driver->InitializeDisplay(mode, memory, frontbuffer_address, frontbuffer_pitch);
  }
  core->display_mode = mode;
  core->guest_memory = memory;
  return {};
}

void GraphicsSystem::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  // The host may destroy the accessor once the release has returned, also one that null graphics
  // was given before a driver was attached; so null graphics forgets it whoever takes the release.
  core->guest_memory = nullptr;
  if (IDriver* const driver = core->attached_driver) driver->ReleaseDisplay(frontbuffer_address);
}

void GraphicsSystem::InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) {
  if (IXenosControl* const xenos = core->xenos_control) {
    xenos->InitializeRingBuffer(ring_address, size_log2);
  } else if (core->attached_driver != nullptr) {
    WarnNoXenos(*core, "VdInitializeRingBuffer");
  }
}

void GraphicsSystem::EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                                   std::uint32_t block_size_log2) {
  if (IXenosControl* const xenos = core->xenos_control) {
    xenos->EnableRingBufferRPtrWriteBack(address, block_size_log2);
  } else if (core->attached_driver != nullptr) {
    WarnNoXenos(*core, "VdEnableRingBufferRPtrWriteBack");
  } else {
    core->writeback_address = address;  // kept unmasked; the write-back masks it
  }
}

std::uint32_t GraphicsSystem::ReadRegister(std::uint32_t index) {
  if (IXenosControl* const xenos = core->xenos_control) return xenos->ReadRegister(index);
  if (core->attached_driver != nullptr) return 0;
  return NullReadRegister(*core, index);
}

void GraphicsSystem::WriteRegister(std::uint32_t index, std::uint32_t value) {
  if (IXenosControl* const xenos = core->xenos_control) {
    xenos->WriteRegister(index, value);
  } else if (core->attached_driver == nullptr) {
    NullWriteRegister(*core, index, value);
  }
}

void GraphicsSystem::PostRequest(std::uint32_t first, std::uint32_t second) {
  std::lock_guard lock(core->request_mutex);
  core->request_first = first;
  core->request_second = second;
  core->request_pending = true;
}

void GraphicsSystem::SetStopWaitHook(StopWaitHook hook) {
  // No lock: the host keeps this apart from DetachDriver. The old hook is destroyed here.
  core->stop_wait_hook = std::move(hook);
}

}  // namespace vek::gpu
