// The Win32 window: its surface, its close request, its size and its destruction. A window needs
// a desktop, which Wine takes from an X server: ctest runs this under tests/hostsim/with_xvfb, so
// it is not one of the room's plain *_test.cpp files.
#include <gtest/gtest.h>

#include "hostsim/window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vek::hostsim {
namespace {

TEST(WindowWin32Test, CloseRequestSizeAndDestruction) {
  auto opened = Window::Open(320, 200, "vek window test");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  Window& window = **opened;
  const PresentationSurface surface = window.Surface();
  ASSERT_EQ(surface.native_window, &window.native());
  EXPECT_EQ(window.native().kind, NativeWindow::Kind::kWin32);
  auto* hwnd = static_cast<HWND>(window.native().win32_window);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window.native().win32_instance, GetModuleHandleW(nullptr));
  EXPECT_EQ(surface.width, 320u);
  EXPECT_EQ(surface.height, 200u);
  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 200);

  // The close button's message: reported once, and the window stays until its owner closes it.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  WindowEvents events = window.Pump();
  EXPECT_TRUE(events.close_requested);
  EXPECT_FALSE(events.destroyed);
  EXPECT_FALSE(window.Pump().close_requested);
  EXPECT_TRUE(IsWindow(hwnd));

  // A client area of 480x270, however large the frame around it.
  RECT outer{0, 0, 480, 270};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  events = window.Pump();
  EXPECT_EQ(events.width, 480u);
  EXPECT_EQ(events.height, 270u);

  DestroyWindow(hwnd);
  events = window.Pump();
  EXPECT_TRUE(events.destroyed);
  EXPECT_TRUE(window.Pump().destroyed);
  opened->reset();  // does not destroy it twice
}

}  // namespace
}  // namespace vek::hostsim
