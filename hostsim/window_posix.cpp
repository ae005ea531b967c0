// The X11 side of the window (Xlib), or, in a build without libX11, a window that is never
// offered.
#include "hostsim/window.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/format.h"
#include "hostsim/host_errors.h"

#if VEK_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#endif

namespace vek::hostsim {

#if VEK_HAVE_X11

namespace {

// How long Open waits for the server to map the new window, so that it can be read back at once;
// a window manager that maps it later only delays that.
constexpr auto kMapWait = std::chrono::seconds(2);

// How long Open waits for the X server to answer the connection. XOpenDisplay blocks until it
// does, and a server that takes the connection but never answers (stopped, or wedged) would hold
// the run forever; a live server answers in milliseconds, a remote one over ssh well within this.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// XOpenDisplay on a thread of its own, given up after `wait`: null, with `answered` false, when
// the server did not answer by then. The thread left behind closes what it opens, if it ever
// returns. That thread holds Xlib's process-wide lock while it waits, so once one is left behind
// every later Open fails at once (open_abandoned) instead of waiting behind it.
constinit std::atomic<bool> open_abandoned{false};  // written by Open, on the control thread

Display* OpenDisplayWithin(std::chrono::seconds wait, bool& answered) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;       // guarded by mutex
    bool abandoned = false;  // guarded by mutex
    Display* display = nullptr;  // guarded by mutex
  };
  auto pending = std::make_shared<Pending>();
  std::thread([pending] {
    Display* display = XOpenDisplay(nullptr);
    std::lock_guard lock(pending->mutex);
    if (pending->abandoned) {
      if (display != nullptr) XCloseDisplay(display);
      return;
    }
    pending->display = display;
    pending->done = true;
    pending->done_cv.notify_one();
  }).detach();
  std::unique_lock lock(pending->mutex);
  answered = pending->done_cv.wait_for(lock, wait, [&] { return pending->done; });
  if (!answered) {
    pending->abandoned = true;
    open_abandoned.store(true);
  }
  return pending->display;
}

// What Xlib's process-wide handlers recorded about one open display. The handlers run inside
// Xlib calls on whichever thread made them (the control thread's Pump, or the driver's
// presentation thread through the WSI), so each tally is guarded by the table's mutex.
struct DisplayTally {
  Display* display = nullptr;  // null: the slot is free
  XID window = 0;              // the window of this display, once made
  std::uint64_t errors = 0;    // protocol errors about `window`
  bool window_gone = false;    // BadWindow or BadDrawable about `window`
  bool connection_lost = false;
};

// More windows than a run or a test keeps open at once.
constexpr std::size_t kMostDisplays = 16;

// Constant-initialised and trivially destroyed: the handlers may run until the process ends.
constinit std::mutex tally_mutex;
constinit std::array<DisplayTally, kMostDisplays> tallies{};  // guarded by tally_mutex

DisplayTally* FindTally(Display* display) {  // tally_mutex held
  for (DisplayTally& t : tallies) {
    if (t.display == display) return &t;
  }
  return nullptr;
}

// Records an error instead of Xlib's default, which prints it and ends the process.
int RecordError(Display* display, XErrorEvent* error) {
  std::lock_guard lock(tally_mutex);
  DisplayTally* t = FindTally(display);
  if (t == nullptr || t->window == 0 || error->resourceid != t->window) return 0;
  ++t->errors;
  if (error->error_code == BadWindow || error->error_code == BadDrawable) t->window_gone = true;
  return 0;
}

void MarkConnectionLost(Display* display) {
  std::lock_guard lock(tally_mutex);
  if (DisplayTally* t = FindTally(display)) t->connection_lost = true;
}

// The connection to the X server is gone (the server ended or dropped the client). Recorded in
// place of Xlib's message; the exit handler below then returns in place of exit(1), and Xlib
// treats every later call on the display as a no-op.
int RecordIoError(Display* display) {
  MarkConnectionLost(display);
  return 0;
}

void KeepRunningOnIoError(Display* display, void*) { MarkConnectionLost(display); }

// Displays whose connection was lost, kept unclosed: XCloseDisplay sends requests (it frees each
// screen's GC), which Xlib refuses on a dead connection with a message each. Held here so that
// they stay reachable. [tally_mutex]
constinit std::array<Display*, kMostDisplays> lost_displays{};

// XInitThreads comes before any other Xlib call of the process.
void InitXlibOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(RecordError);
    XSetIOErrorHandler(RecordIoError);
  });
}

}  // namespace

struct Window::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  std::uint32_t width = 0, height = 0;  // the client size, from ConfigureNotify
  bool mapped = false;
  bool close_requested = false;  // since the last Pump
  bool destroyed = false;        // DestroyNotify seen, or the tally says so
  bool server_gone = false;      // the tally says the connection was lost

  void Handle(const XEvent& event) {
    switch (event.type) {
      case ClientMessage:
        if (event.xclient.message_type == wm_protocols && event.xclient.format == 32 &&
            static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window) {
          close_requested = true;
        }
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == window && event.xconfigure.width > 0 &&
            event.xconfigure.height > 0) {
          width = static_cast<std::uint32_t>(event.xconfigure.width);
          height = static_cast<std::uint32_t>(event.xconfigure.height);
        }
        break;
      case MapNotify:
        if (event.xmap.window == window) mapped = true;
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == window) destroyed = true;
        break;
      default:
        break;
    }
  }

  // Takes in what the handlers recorded; true when the display must no longer be used.
  bool ReadTally() {
    std::lock_guard lock(tally_mutex);
    const DisplayTally* t = FindTally(display);
    if (t != nullptr && t->window_gone) destroyed = true;
    return t != nullptr && t->connection_lost;
  }

  void Serve() {
    if (server_gone || ReadTally()) {
      destroyed = server_gone = true;
      return;
    }
    while (!destroyed && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      Handle(event);
    }
    if (ReadTally()) destroyed = server_gone = true;
  }

  ~Impl() {
    if (display == nullptr) return;
    const bool lost = server_gone || ReadTally();
    if (!lost) {
      if (window != 0 && !destroyed) XDestroyWindow(display, window);
      XSync(display, False);
    }
    std::lock_guard lock(tally_mutex);
    if (DisplayTally* t = FindTally(display)) *t = DisplayTally{};
    if (!lost) {
      XCloseDisplay(display);
      return;
    }
    for (Display*& kept : lost_displays) {
      if (kept == nullptr) {
        kept = display;
        break;
      }
    }
  }
};

Result<std::unique_ptr<Window>> Window::Open(std::uint32_t width, std::uint32_t height,
                                             std::string_view title) {
  if (width == 0 || height == 0) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("a window of {}x{} pixels cannot be made", width, height));
  }
  InitXlibOnce();
  const char* name = std::getenv("DISPLAY");
  auto impl = std::make_unique<Impl>();
  if (open_abandoned.load()) {
    return MakeError(kErrorKindUnavailable,
                     "no X display: an earlier connection still waits for the server's answer");
  }
  bool answered = false;
  impl->display = OpenDisplayWithin(kAnswerWait, answered);
  if (impl->display == nullptr) {
    if (name == nullptr || *name == '\0') {
      return MakeError(kErrorKindUnavailable, "no X display: DISPLAY is not set");
    }
    return MakeError(kErrorKindUnavailable,
                     answered ? Format("no X display: cannot open '{}'", name)
                              : Format("no X display: '{}' does not answer (waited {} s)", name,
                                       kAnswerWait.count()));
  }
  XSetIOErrorExitHandler(impl->display, KeepRunningOnIoError, nullptr);
  {
    std::lock_guard lock(tally_mutex);
    DisplayTally* slot = FindTally(nullptr);
    if (slot == nullptr) {
      XCloseDisplay(impl->display);
      impl->display = nullptr;
      return MakeError(kErrorKindUnavailable,
                       Format("more than {} windows are open at once", kMostDisplays));
    }
    *slot = DisplayTally{.display = impl->display};
  }

  Display* d = impl->display;
  const int screen = DefaultScreen(d);
  impl->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0,
                                     BlackPixel(d, screen), BlackPixel(d, screen));
  impl->width = width;
  impl->height = height;
  {
    std::lock_guard lock(tally_mutex);
    FindTally(d)->window = impl->window;
  }
  const std::string name_text(title);
  XStoreName(d, impl->window, name_text.c_str());
  impl->wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  impl->wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, impl->window, &impl->wm_delete_window, 1);
  XSelectInput(d, impl->window, StructureNotifyMask);
  XMapWindow(d, impl->window);
  XFlush(d);

  const auto until = std::chrono::steady_clock::now() + kMapWait;
  while (!impl->mapped && !impl->destroyed && std::chrono::steady_clock::now() < until) {
    impl->Serve();
    if (!impl->mapped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (impl->destroyed) {
    return MakeError(kErrorKindUnavailable,
                     "the X server lost the new window before it was shown");
  }
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  native_.kind = NativeWindow::Kind::kX11;
  native_.x11_display = impl_->display;
  native_.x11_window = impl_->window;
}

Window::~Window() = default;

PresentationSurface Window::Surface() {
  return PresentationSurface{&native_, impl_->width, impl_->height};
}

WindowEvents Window::Pump() {
  if (!impl_->destroyed) impl_->Serve();
  WindowEvents events{impl_->close_requested, impl_->destroyed, impl_->server_gone, impl_->width,
                      impl_->height};
  impl_->close_requested = false;
  return events;
}

std::uint64_t Window::ProtocolErrors() const {
  std::lock_guard lock(tally_mutex);
  const DisplayTally* t = FindTally(impl_->display);
  return t != nullptr ? t->errors : 0;
}

#else  // !VEK_HAVE_X11

struct Window::Impl {};

Result<std::unique_ptr<Window>> Window::Open(std::uint32_t, std::uint32_t, std::string_view) {
  return MakeError(kErrorKindUnavailable,
                   "this build has no window: libX11 was not found when it was configured");
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;
PresentationSurface Window::Surface() { return PresentationSurface{&native_, 0, 0}; }
WindowEvents Window::Pump() { return WindowEvents{.destroyed = true}; }
std::uint64_t Window::ProtocolErrors() const { return 0; }

#endif

}  // namespace vek::hostsim
