// The X11 window against a real X server: run by tests/hostsim/with_xvfb, which gives it an Xvfb
// of its own (DISPLAY), so it is not one of the room's plain *_test.cpp files. Another client,
// as a window manager, a person or a test tool would, asks the window to close, resizes it and
// destroys it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "host/format.h"
#include "hostsim/frame_painter.h"
#include "hostsim/host_errors.h"
#include "hostsim/window.h"

// After every other header: Xlib's macros (None, Status, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vek::hostsim {
namespace {

// Pumps until `done` says so, for up to 10 s (a loaded machine's X server may be slow).
WindowEvents PumpUntil(Window& window, const std::function<bool(const WindowEvents&)>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  WindowEvents events = window.Pump();
  while (!done(events) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    events = window.Pump();
  }
  return events;
}

// A second connection to the server, as another X client.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

 private:
  Display* display_;
};

struct ProbeResult {
  int status = -1;
  std::string out;
};

ProbeResult Probe(const std::string& arguments) {
  ProbeResult r;
  FILE* pipe = popen((std::string(X11_PROBE_PATH) + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) r.out += buffer;
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::unique_ptr<Window> OpenOrFail(std::uint32_t width, std::uint32_t height, const char* title) {
  auto window = Window::Open(width, height, title);
  EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
  return window ? std::move(*window) : nullptr;
}

TEST(WindowXvfbTest, OpensAShownWindowAndHandsItOutAsTheSurface) {
  auto window = OpenOrFail(320, 200, "vek window test: surface");
  ASSERT_NE(window, nullptr);
  const PresentationSurface surface = window->Surface();
  ASSERT_EQ(surface.native_window, &window->native());
  const auto& native = *static_cast<const NativeWindow*>(surface.native_window);
  EXPECT_EQ(native.kind, NativeWindow::Kind::kX11);
  ASSERT_NE(native.x11_display, nullptr);
  ASSERT_NE(native.x11_window, 0ul);
  EXPECT_EQ(surface.width, 320u);
  EXPECT_EQ(surface.height, 200u);

  // Another client sees it by its name, mapped, at its size: what a screenshot needs.
  OtherClient other;
  ASSERT_NE(other.display(), nullptr);
  char* name = nullptr;
  ASSERT_NE(XFetchName(other.display(), native.x11_window, &name), 0);
  EXPECT_STREQ(name, "vek window test: surface");
  XFree(name);
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(other.display(), native.x11_window, &attributes), 0);
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 200);

  const WindowEvents events = window->Pump();
  EXPECT_FALSE(events.close_requested);
  EXPECT_FALSE(events.destroyed);
  EXPECT_EQ(window->ProtocolErrors(), 0u);
}

TEST(WindowXvfbTest, ReportsACloseRequestOnceAndAResizeBySize) {
  auto window = OpenOrFail(320, 200, "vek window test: close");
  ASSERT_NE(window, nullptr);
  OtherClient other;
  ASSERT_NE(other.display(), nullptr);
  const unsigned long xid = window->native().x11_window;

  // As the close button does, through x11_probe.
  ASSERT_EQ(Probe("close 'vek window test: close'").status, 0);
  WindowEvents events = PumpUntil(*window, [](const WindowEvents& e) { return e.close_requested; });
  EXPECT_TRUE(events.close_requested);
  EXPECT_FALSE(events.destroyed);
  // Reported once; the window stays until its owner closes it.
  events = window->Pump();
  EXPECT_FALSE(events.close_requested);
  EXPECT_FALSE(events.destroyed);

  XResizeWindow(other.display(), xid, 480, 270);
  XSync(other.display(), False);
  events = PumpUntil(*window, [](const WindowEvents& e) { return e.width == 480; });
  EXPECT_EQ(events.width, 480u);
  EXPECT_EQ(events.height, 270u);
  EXPECT_EQ(window->Surface().width, 480u);
  EXPECT_EQ(window->Surface().height, 270u);
}

// Another client destroys the window: the owner learns it, its own later requests on the window
// are errors recorded rather than the end of the process, and closing it does not fail.
TEST(WindowXvfbTest, SurvivesItsWindowDestroyedByAnotherClient) {
  auto window = OpenOrFail(320, 200, "vek window test: destroyed");
  ASSERT_NE(window, nullptr);
  OtherClient other;
  ASSERT_NE(other.display(), nullptr);
  const NativeWindow native = window->native();
  XDestroyWindow(other.display(), native.x11_window);
  XSync(other.display(), False);

  WindowEvents events = PumpUntil(*window, [](const WindowEvents& e) { return e.destroyed; });
  ASSERT_TRUE(events.destroyed);
  EXPECT_FALSE(events.server_gone);
  EXPECT_TRUE(window->Pump().destroyed);  // and stays so

  // What a driver's late request on the gone window looks like.
  auto* display = static_cast<Display*>(native.x11_display);
  XMapWindow(display, native.x11_window);
  XSync(display, False);
  EXPECT_GE(window->ProtocolErrors(), 1u);
  window.reset();

  // A window opened afterwards starts clean.
  auto next = OpenOrFail(64, 64, "vek window test: after");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->ProtocolErrors(), 0u);
  EXPECT_FALSE(next->Pump().destroyed);
}

// x11_probe reads the frame code back from a window's pixels, as the runner's tests do.
TEST(WindowXvfbTest, ProbeDecodesTheFrameCodeAWindowShows) {
  auto window = OpenOrFail(640, 360, "vek window test: decode");
  ASSERT_NE(window, nullptr);
  // Before anything is drawn the window is black: no code, said as a failure.
  EXPECT_EQ(Probe("decode 'vek window test: decode' 2>/dev/null").status, 1);

  // The title's picture, as XPutImage takes 24-bit pixels: 0x00RRGGBB words.
  FramePainter painter(640, 360, 640 * 4);
  const auto picture = painter.Paint(4242);
  std::vector<std::uint32_t> words(640 * 360);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = std::to_integer<std::uint32_t>(picture[i * 4 + 1]) << 16 |
               std::to_integer<std::uint32_t>(picture[i * 4 + 2]) << 8 |
               std::to_integer<std::uint32_t>(picture[i * 4 + 3]);
  }
  auto* display = static_cast<Display*>(window->native().x11_display);
  const int screen = DefaultScreen(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(words.data()), 640, 360, 32, 0);
  ASSERT_NE(image, nullptr);
  XPutImage(display, window->native().x11_window, DefaultGC(display, screen), image, 0, 0, 0, 0,
            640, 360);
  image->data = nullptr;  // the words are ours
  XDestroyImage(image);
  XSync(display, False);

  const ProbeResult decoded = Probe("decode 'vek window test: decode'");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, "4242\n");
  const ProbeResult found = Probe("wait-window 'vek window test: decode' 1");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, Format("0x{:x}\n", window->native().x11_window));
  EXPECT_EQ(Probe("wait-window 'no such window' 0.2 2>/dev/null").status, 1);
}

TEST(WindowXvfbTest, SaysWhenThereIsNoDisplay) {
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  const struct {
    const char* display;  // null: unset
    const char* message;
  } cases[] = {
      {nullptr, "no X display: DISPLAY is not set"},
      {"", "no X display: DISPLAY is not set"},
      {":65000", "no X display: cannot open ':65000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.display == nullptr) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", c.display, 1);
    }
    auto window = Window::Open(64, 64, "vek window test: no display");
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error().kind, kErrorKindUnavailable);
    EXPECT_EQ(window.error().message, c.message);
  }
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(Window::Open(0, 64, "vek window test: empty").error().kind,
            kErrorKindInvalidArgument);
}

// Run on its own (the connect it gives up on keeps Xlib's process-wide lock). A server that
// takes the connection and never answers (stopped, wedged): Open gives up, in bounded time,
// rather than hang the run, and a later Open fails at once rather than wait behind it.
TEST(WindowXvfbSilentServerTest, GivesUpOnAServerThatNeverAnswers) {
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  const int number = 59000 + static_cast<int>(getpid() % 1000);
  const std::string path = Format("/tmp/.X11-unix/X{}", number);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  unlink(path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(listener, 4), 0);

  setenv("DISPLAY", Format(":{}", number).c_str(), 1);
  const auto begin = std::chrono::steady_clock::now();
  auto window = Window::Open(64, 64, "vek window test: silent server");
  const auto waited = std::chrono::steady_clock::now() - begin;
  setenv("DISPLAY", saved.c_str(), 1);
  // The listener stays open, so the connect left behind keeps waiting, as on a wedged server:
  // closing it would wake that connect inside libX11 while this thread goes on using Xlib.
  unlink(path.c_str());

  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().kind, kErrorKindUnavailable);
  EXPECT_EQ(window.error().message,
            Format("no X display: ':{}' does not answer (waited 10 s)", number));
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(60));

  auto again = Window::Open(64, 64, "vek window test: after a silent server");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message,
            "no X display: an earlier connection still waits for the server's answer");
}

// Run on its own (it ends the server): the connection lost reads as the window destroyed with its
// server gone, and the process goes on, where Xlib's default would have ended it; the window makes
// no request on the dead connection after that, so Xlib has nothing to complain of.
TEST(WindowXvfbServerGoneTest, ServerEndingReadsAsTheWindowDestroyed) {
  const char* pid_text = std::getenv("VEK_XVFB_PID");
  ASSERT_NE(pid_text, nullptr) << "run by tests/hostsim/with_xvfb";
  auto window = OpenOrFail(320, 200, "vek window test: server gone");
  ASSERT_NE(window, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(kill(static_cast<pid_t>(std::atol(pid_text)), SIGTERM), 0);
  const WindowEvents events =
      PumpUntil(*window, [](const WindowEvents& e) { return e.destroyed; });
  EXPECT_TRUE(events.destroyed);
  EXPECT_TRUE(events.server_gone);
  EXPECT_TRUE(window->Pump().server_gone);  // and stays so
  window.reset();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Xlib"), std::string::npos) << said;
  SUCCEED() << "still running after the server ended";
}

}  // namespace
}  // namespace vek::hostsim
