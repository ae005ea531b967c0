// The graphics system: the object behind IGraphicsSystem and IGraphicsControl.
//
// It owns its settings group "gpu" and its core state (GraphicsCore). The module makes one on first
// need, attaches the driver it started (which starts the presentation thread), installs the
// PresentHook, and later detaches the driver again. Without a driver, the guest's GPU traffic is
// answered by null graphics.
//
// The code is split by concern: graphics_system.cpp (construction, teardown, IGraphicsSystem, the
// hook), present_thread.cpp (attach, detach, the thread procedure), present_loop.cpp (the loop),
// graphics_control.cpp and null_graphics.cpp (the guest side).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/graphics_core.h"
#include "host/driver.h"
#include "host/error.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "settings/graphics_settings.h"

namespace vek::gpu {

class GraphicsSystem final : public IGraphicsSystem, public IGraphicsControl {
 public:
  // [control thread] Builds the settings, then the core. An allocation failure destroys the
  // settings again and propagates.
  GraphicsSystem();
  // [control thread; blocks until the presentation thread has joined] Detaches the driver, then
  // destroys the core and the settings. An exception from the detach ends the process.
  ~GraphicsSystem() override;

  // [control thread; blocks while the hook runs] Installs `hook` (empty removes it); the hook it
  // replaces is destroyed before this returns, never while it runs.
  void SetPresentHook(PresentHook hook);

  // [control thread; blocks until a running presentation thread has joined] Detaches any driver,
  // then attaches `driver` (null: none) and, for a driver, starts the presentation thread. Never
  // returns an error of its own; a thread that cannot be made throws std::system_error.
  Result<> AttachDriver(IDriver* driver);
  // [control thread; blocks until the presentation thread has joined] Requests a stop, calls the
  // StopWaitHook while the thread finishes, joins it, and lets go of the driver.
  void DetachDriver();

  // IGraphicsSystem.
  GraphicsSettings& GetSettings() override;       // [any thread]
  bool HasDriver() const override;                // [any thread, lock-free]
  std::string DriverName() const override;        // [any thread; takes the setting's mutex]
  void RecordPresent() override;                  // [any thread; takes the counter's mutex]
  PresentStats GetPresentStats() const override;  // [any thread; takes the counter's mutex]

  // IGraphicsControl; see interfaces/graphics_control.h. [guest threads]
  Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                             std::uint32_t frontbuffer_address,
                             std::uint32_t frontbuffer_pitch) override;
  void ReleaseDisplay(std::uint32_t frontbuffer_address) override;
  void InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) override;
  void EnableRingBufferRPtrWriteBack(std::uint32_t address, std::uint32_t block_size_log2) override;
  std::uint32_t ReadRegister(std::uint32_t index) override;               // [lock-free]
  void WriteRegister(std::uint32_t index, std::uint32_t value) override;  // [lock-free]
  void PostRequest(std::uint32_t first, std::uint32_t second) override;   // [request_mutex]
  void SetStopWaitHook(StopWaitHook hook) override;  // [host thread; not during a detach]

  // The core state, for the graphics code's own pieces and for tests that inspect it. The same
  // object for the whole life of the system.
  GraphicsCore& Core() { return *core; }
  const GraphicsCore& Core() const { return *core; }

 private:
  GraphicsSettings settings;           // built first, destroyed last
  std::unique_ptr<GraphicsCore> core;  // never null while the system lives
};

}  // namespace vek::gpu
