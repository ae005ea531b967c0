// The host's window: what a real driver presents into, and what a person sees.
//
// On Linux an X11 window (Xlib), on Windows a Win32 window; a build without libX11 offers none
// (Open says so). The window is opened by the runner before the module starts, handed to the
// driver through the UI system's presentation surface, and closed after the module has stopped.
//
// Events are served by Pump, on the control thread that opened the window: a close request (the
// close button, WM_DELETE_WINDOW or WM_CLOSE) and the window's destruction (by another client, or
// the X server's connection lost) are reported for the runner to stop on; a resize only changes
// the size reported, since the driver finds it out from its swapchain and recreates it.
//
// X11: XInitThreads is called before the first XOpenDisplay, since the driver's presentation
// thread uses the same Display through the Vulkan WSI. Xlib's process-wide error handler records
// protocol errors (BadWindow after another client destroyed the window, and the like) instead of
// ending the process; an error about this window's own XID reads as its destruction. When the
// connection to the X server is lost, the I/O error exit handler records it and returns instead of
// exiting: the window then reads as destroyed with its server gone, and the window makes no X
// request from then on (not even to close the display, whose closing would send some; the dead
// connection's memory is kept instead).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/driver.h"
#include "host/error.h"

namespace vek::hostsim {

// What PresentationSurface::native_window points at while a window exists.
struct NativeWindow {
  enum class Kind : std::uint32_t { kX11 = 1, kWin32 = 2 } kind;
  void* x11_display = nullptr;   // Display*
  unsigned long x11_window = 0;  // Window (XID)
  void* win32_instance = nullptr;  // HINSTANCE
  void* win32_window = nullptr;    // HWND
};

struct WindowEvents {
  bool close_requested = false;  // since the last Pump
  bool destroyed = false;        // the window is gone, and stays so
  bool server_gone = false;      // with `destroyed`: the connection to the X server was lost
  std::uint32_t width = 0, height = 0;  // current client size
};

class Window {  // [control thread] for every call
 public:
  // A window of `width` x `height` client pixels named `title`, shown. Fails with
  // kErrorKindUnavailable: "no X display: ..." where none can be opened, or "this build has no
  // window: ..." without libX11.
  static Result<std::unique_ptr<Window>> Open(std::uint32_t width, std::uint32_t height,
                                              std::string_view title);
  // native_window = &native, width, height (the current client size).
  PresentationSurface Surface();
  // Serves pending events, never blocks.
  WindowEvents Pump();
  // Destroys the window unless another client did, and closes the display. The driver must have
  // let the surface go first.
  ~Window();

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const NativeWindow& native() const { return native_; }
  // X protocol errors recorded about this window since it opened (0 on Windows).
  std::uint64_t ProtocolErrors() const;

 private:
  struct Impl;  // each platform's side: window_posix.cpp, window_win32.cpp
  explicit Window(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  NativeWindow native_{};
};

}  // namespace vek::hostsim
