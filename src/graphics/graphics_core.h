// The core state of one graphics system: everything that changes while it runs.
//
// A GraphicsCore is one heap object (about 96 KiB, most of it the null register file and the
// present counter's ring) owned by its GraphicsSystem. It refers to the attached host driver and
// its Xenos interface without owning them, and owns the presentation thread, the present counter,
// the two hooks, the pending guest request, the display data of null graphics and the null register
// file.
//
// Threads: the control thread attaches and detaches drivers and installs the hooks; the
// presentation thread (one per core, only while a driver is attached) runs the loop; any number of
// guest threads make control calls. Three mutexes (the present counter's, `hook_mutex`,
// `request_mutex`) each guard only their own members and are never held two at once; the only call
// made under one of them is the PresentHook's, under `hook_mutex`.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "graphics/present_counter.h"
#include "graphics/present_thread_end.h"
#include "host/driver.h"
#include "interfaces/graphics_control.h"

namespace vek::gpu {

class GraphicsSystem;

// Called on the presentation thread before each present, under `hook_mutex`, with the driver's
// IDriverPresentation. The module's hook hands it to the UI system.
using PresentHook = std::move_only_function<void(IDriverPresentation&)>;

// Registers of null graphics: indexes 0x0000 to 0x3FFF; a larger index addresses nothing.
inline constexpr std::uint32_t kNullRegisterCount = 0x4000;

// The register file that answers the guest when no driver is attached. Each word is read and
// written with one relaxed atomic access, from any guest thread, with no ordering between words.
struct NullRegisterFile {
  std::array<std::atomic<std::uint32_t>, kNullRegisterCount> words{};  // all 0 when made
};

// Blocks touched by different threads start on their own cache line.
inline constexpr std::size_t kCoreCacheLine = 64;

struct GraphicsCore {
  // [control thread] Made by the GraphicsSystem constructor with operator new, destroyed after the
  // presentation thread has been joined.
  explicit GraphicsCore(GraphicsSystem* system) : owner(system) {}
  GraphicsCore(const GraphicsCore&) = delete;
  GraphicsCore& operator=(const GraphicsCore&) = delete;

  // --- Written by the control thread only while no presentation thread runs.
  // The system this core belongs to; the presentation loop reads its settings. Not owned.
  GraphicsSystem* owner;
  // The attached host driver; null means none, and the control calls then run null graphics.
  // Written by AttachDriver/DetachDriver; read without a lock by the presentation thread and the
  // guest threads, which must not overlap those two. Not owned.
  IDriver* attached_driver = nullptr;
  // Whether `attached_driver` is set, for HasDriver, which any thread may call at any time, also
  // during an attach or a detach. Stored (relaxed) by AttachDriver and DetachDriver beside each
  // write of the pointer; nothing else is read through it.
  std::atomic<bool> driver_attached{false};
  // Installed by SetStopWaitHook (host thread, no lock), called by DetachDriver on its own thread;
  // the two must not overlap.
  StopWaitHook stop_wait_hook;
  // The driver's Xenos interface as GetXenosControl gave it at attach; null with no driver or a
  // driver without one. Written and read like `attached_driver`. Not owned.
  IXenosControl* xenos_control = nullptr;
  // The presentation thread and its stop source. Started by AttachDriver, stopped and joined by
  // DetachDriver, both on the control thread.
  detail::PresentThread present_thread;
  // Set by the thread procedure once the loop has returned, cleared by AttachDriver before the
  // thread starts; read by DetachDriver's wait loop. Sequentially consistent.
  std::atomic<bool> thread_ended{false};

  // --- Any thread: the presentation thread records, host threads record and read; own mutex.
  PresentCounter present_counter;

  // --- Control thread installs, presentation thread calls.
  alignas(kCoreCacheLine) std::mutex hook_mutex;
  PresentHook present_hook;  // guarded by hook_mutex, which is held while the hook runs

  // --- Guest threads post, the presentation thread takes.
  alignas(kCoreCacheLine) std::mutex request_mutex;
  bool request_pending = false;      // guarded by request_mutex
  std::uint32_t request_first = 0;   // guarded by request_mutex
  std::uint32_t request_second = 0;  // guarded by request_mutex

  // --- Null graphics, guest threads. The three plain members are written only by the display
  // calls and EnableRingBufferRPtrWriteBack, which the host must not let overlap register traffic;
  // they are read by register calls without a lock.
  DisplayMode display_mode{0, 1280, 720, 60.0f};  // set by a display set-up without a driver
  // Set by a display set-up without a driver; cleared by every ReleaseDisplay, also one that goes
  // to a driver, since the host need keep the accessor only until then. Not owned.
  IGuestMemory* guest_memory = nullptr;
  std::uint32_t writeback_address = 0;  // 0: no write-back
  alignas(kCoreCacheLine) NullRegisterFile registers;
  // Claimed (exchange) by the first ring-buffer call with a driver that has no Xenos interface.
  std::atomic<bool> warned_no_xenos{false};
};

}  // namespace vek::gpu
