// Host graphics drivers and what crosses between them, the module, the UI system and guest memory.
//
// A driver is made by the base library's SelectDrivers from the factories the host registered, and
// is owned by whoever took it from the list; it is destroyed through its virtual destructor. Its
// presentation thread calls (WaitForVblank, ApplyRequest, HasFrame, Present) come from one thread
// at a time, beside display and Xenos calls from any number of guest threads: a driver takes care
// of its own locking.
//
// Parameter lists the module passes on unchanged without reading them are ours to choose; each is
// marked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "host/export.h"
#include "interfaces/interface.h"

namespace vek {

class IInterfaceFactory;

// The display as the guest sets it up.
struct DisplayMode {
  std::uint32_t word0 = 0;    // handed on to the driver, never read by the module
  std::uint32_t width = 0;    // pixels
  std::uint32_t height = 0;   // pixels
  float refresh_rate = 0.0f;  // handed on to the driver, never read by the module
};
static_assert(sizeof(DisplayMode) == 16 && alignof(DisplayMode) == 4);
static_assert(offsetof(DisplayMode, width) == 4 && offsetof(DisplayMode, height) == 8 &&
              offsetof(DisplayMode, refresh_rate) == 12);

// One answer of WaitForVblank. Times are nanoseconds of the steady clock.
struct VblankInfo {
  std::uint8_t signalled = 0;      // 1: an event arrived before the timeout; anything else: none
  std::int64_t vblank_time = 0;    // the guest vblank the current frame follows; 0: not available
  std::int64_t vblank_period = 0;  // the guest vblank interval; 0 or less: not available
};
static_assert(sizeof(VblankInfo) == 24 && alignof(VblankInfo) == 8);
static_assert(offsetof(VblankInfo, vblank_time) == 8 && offsetof(VblankInfo, vblank_period) == 16);

// The host's access to guest memory. The accessor must stay valid until the display that it was
// handed to is released.
class IGuestMemory : public IInterface {
 public:
  // [any thread] Stores a 32-bit word at a guest address; the word's layout in guest memory is
  // the accessor's business. An address outside guest memory is an error.
  virtual Result<> Write32(std::uint32_t address, std::uint32_t value) = 0;
};

// The UI system's window, opaque to the module: it passes it from the UI system to the driver.
struct PresentationSurface {
  void* native_window = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The driver object's second interface (a second base of the driver class): what the UI system
// sees of a frame just before it is presented. The module never calls it.
class IDriverPresentation : public IInterface {};

// The Xenos interface of a driver that can run the Xenos GPU family.
class IXenosControl : public IInterface {
 public:
  // [guest thread] The console kernel's ring-buffer set-up. Parameters our choice: the guest
  // address of the command ring and the log2 of its size in bytes.
  virtual void InitializeRingBuffer(std::uint32_t ring_address, std::uint32_t size_log2) = 0;
  // [guest thread] Where the GPU writes its read pointer back into guest memory. Parameters our
  // choice after the address: the log2 of the write-back block size.
  virtual void EnableRingBufferRPtrWriteBack(std::uint32_t address,
                                             std::uint32_t block_size_log2) = 0;
  // [guest thread, hot] Register traffic.
  virtual std::uint32_t ReadRegister(std::uint32_t index) = 0;
  virtual void WriteRegister(std::uint32_t index, std::uint32_t value) = 0;
};

class IDriver : public IInterface {
 public:
  // [control thread] Safe on a driver never started. The module ignores the result.
  virtual Result<> Shutdown() = 0;
  // [any thread] The Xenos interface, valid while the driver lives, or null.
  virtual IXenosControl* GetXenosControl() = 0;
  // [control thread] Starts rendering into the UI system's surface.
  virtual Result<> Start(const PresentationSurface& surface) = 0;
  // [guest thread] Display set-up. Parameters our choice after the memory accessor: the guest
  // address and pitch in bytes of the front buffer.
  virtual Result<> InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                     std::uint32_t frontbuffer_address,
                                     std::uint32_t frontbuffer_pitch) = 0;
  // [guest thread] Display release. Parameter our choice: the front buffer's guest address.
  virtual void ReleaseDisplay(std::uint32_t frontbuffer_address) = 0;
  // [presentation thread; blocks up to `timeout_ms` milliseconds] The next frame event.
  virtual VblankInfo WaitForVblank(std::uint32_t timeout_ms) = 0;
  // [presentation thread] A request the guest posted; the module ignores the result.
  virtual Result<> ApplyRequest(std::uint32_t first, std::uint32_t second) = 0;
  // [presentation thread] True when a finished frame is ready to present.
  virtual bool HasFrame() = 0;
  // [presentation thread] Presents the ready frame; the module ignores the result.
  virtual Result<> Present() = 0;
};

// The host's context for drivers; the module only hands it to driver selection.
class IDriverContext : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::IDriverContext";
  static constexpr std::uint32_t kInterfaceVersion = 2;
};

enum class DriverType : std::uint8_t {
  kGraphics = 0,
};

using DriverList = std::vector<std::unique_ptr<IDriver>>;

// [control thread] The drivers of `type` that `name` selects, made by the factories the host
// registered (in the base library's DriverRegistry, found through `factory`), best first. A name
// that selects nothing gives an empty list, not an error; a factory's error is passed on.
VEKBASE_API Result<DriverList> SelectDrivers(IInterfaceFactory& factory, DriverType type,
                                             std::string_view name, IDriverContext& context);

}  // namespace vek
