// x11_probe: what a test does to the runner's window from another X client.
//
//   x11_probe wait-window TITLE [TIMEOUT_S]  waits for a top-level window named TITLE (10 s by
//                                            default) and prints its id
//   x11_probe resize TITLE WxH               resizes it
//   x11_probe close TITLE                    asks it to close, as its close button does
//                                            (WM_DELETE_WINDOW)
//   x11_probe destroy TITLE                  destroys it (XDestroyWindow from this client)
//   x11_probe decode TITLE                   reads the window's pixels (XGetImage) and prints the
//                                            frame number its frame code shows
//
// Each command but wait-window waits up to 5 s for the window. Exit status: 0 done, 1 the window
// or its code was not found or the server refused, 2 a bad command line or no X display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "hostsim/frame_code.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr double kFindSeconds = 5.0;

// The last protocol error, recorded instead of Xlib's default exit.
int last_error = Success;
int RecordError(Display*, XErrorEvent* error) {
  last_error = error->error_code;
  return 0;
}

int Usage() {
  std::fputs(
      "usage: x11_probe wait-window TITLE [TIMEOUT_S] | resize TITLE WxH | close TITLE | "
      "destroy TITLE | decode TITLE\n",
      stderr);
  return kExitUsage;
}

// A window named `title` at or below `window`, depth first.
std::optional<::Window> FindBelow(Display* display, ::Window window, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const bool same = title == name;
    XFree(name);
    if (same) return window;
  }
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<::Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) found = FindBelow(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<::Window> WaitFor(Display* display, std::string_view title, double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  for (;;) {
    // A window destroyed during the search is an error to skip, not a failure.
    XGrabServer(display);
    auto found = FindBelow(display, DefaultRootWindow(display), title);
    XUngrabServer(display);
    XSync(display, False);
    if (found) return found;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ParseSize(std::string_view text, unsigned& width, unsigned& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const auto whole = [](std::string_view part, unsigned& value) {
    const auto [end, failed] = std::from_chars(part.data(), part.data() + part.size(), value);
    return failed == std::errc() && end == part.data() + part.size() && value > 0 &&
           value <= 32767;
  };
  return whole(text.substr(0, x), width) && whole(text.substr(x + 1), height);
}

// The channel of `pixel` under `mask`, scaled to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / top);
}

// What a window manager sends when the close button is pressed.
void AskToClose(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

int Decode(Display* display, ::Window window, std::string_view title) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    std::fprintf(stderr, "x11_probe: the window '%.*s' is not shown\n",
                 static_cast<int>(title.size()), title.data());
    return kExitFailed;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x11_probe: XGetImage of the window '%.*s' failed (error %d)\n",
                 static_cast<int>(title.size()), title.data(), last_error);
    return kExitFailed;
  }
  const auto number = vek::hostsim::frame_code::Decode(
      static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
      [&](std::uint32_t x, std::uint32_t y) {
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        return Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 |
               Channel(p, image->blue_mask);
      });
  const int width = image->width, height = image->height;
  XDestroyImage(image);
  if (!number) {
    std::fprintf(stderr, "x11_probe: no frame code found in the window '%.*s' (%dx%d)\n",
                 static_cast<int>(title.size()), title.data(), width, height);
    return kExitFailed;
  }
  std::printf("%u\n", *number);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  const std::string_view title = argv[2];
  double wait_seconds = kFindSeconds;
  unsigned width = 0, height = 0;
  if (command == "wait-window") {
    if (argc > 4) return Usage();
    if (argc == 4) {
      const std::string_view text = argv[3];
      const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(),
                                                 wait_seconds);
      if (failed != std::errc() || end != text.data() + text.size() || !(wait_seconds >= 0) ||
          wait_seconds > 3600) {
        std::fprintf(stderr, "x11_probe: '%s' is not a timeout of 0 to 3600 s\n", argv[3]);
        return kExitUsage;
      }
    } else {
      wait_seconds = 10.0;
    }
  } else if (command == "resize") {
    if (argc != 4 || !ParseSize(argv[3], width, height)) return Usage();
  } else if (command != "close" && command != "destroy" && command != "decode") {
    return Usage();
  } else if (argc != 3) {
    return Usage();
  }

  XSetErrorHandler(RecordError);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "x11_probe: no X display: cannot open '%s'\n",
                 name != nullptr ? name : "(DISPLAY is not set)");
    return kExitUsage;
  }
  int status = kExitOk;
  const auto window = WaitFor(display, title, wait_seconds);
  last_error = Success;
  if (!window) {
    std::fprintf(stderr, "x11_probe: no window named '%.*s' within %g s\n",
                 static_cast<int>(title.size()), title.data(), wait_seconds);
    status = kExitFailed;
  } else if (command == "wait-window") {
    std::printf("0x%lx\n", *window);
  } else if (command == "decode") {
    status = Decode(display, *window, title);
  } else {
    if (command == "resize") {
      XResizeWindow(display, *window, width, height);
    } else if (command == "close") {
      AskToClose(display, *window);
    } else {
      XDestroyWindow(display, *window);
    }
    XSync(display, False);
    if (last_error != Success) {
      std::fprintf(stderr, "x11_probe: %.*s of '%.*s' refused (X error %d)\n",
                   static_cast<int>(command.size()), command.data(),
                   static_cast<int>(title.size()), title.data(), last_error);
      status = kExitFailed;
    }
  }
  XCloseDisplay(display);
  return status;
}
