// The Win32 side of the window. The window belongs to the control thread that made it: its
// messages arrive in that thread's queue, and Pump serves them.
#include "hostsim/window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

constexpr wchar_t kClassName[] = L"vekhost.window";

// Converts UTF-8 to UTF-16 in two calls: the first only measures, the second fills. The byte count
// is explicit, so no terminator is counted: the two bytes C3 A9 give a length of 1. Empty text
// returns early because the API rejects a length of 0.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      length);
  return wide;
}

}  // namespace

// The window's user data holds a raw pointer to this object, so it must keep its address for as
// long as messages can arrive.
struct Window::Impl {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  std::uint32_t width = 0, height = 0;  // the client size, from WM_SIZE
  bool close_requested = false;         // since the last Pump
  bool destroyed = false;               // WM_DESTROY seen

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer given to CreateWindowExW arrives here. The message still goes on to
    // DefWindowProcW below, whose nonzero result lets the creation continue.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages come before WM_NCCREATE and some after WM_DESTROY; with no object to update,
    // they get the default handling.
    if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_CLOSE:
        // The runner stops and then destroys the window itself, after the driver let it go.
        self->close_requested = true;
        return 0;
      case WM_SIZE:
        // Minimising reports 0 x 0, so the last nonzero size is kept. For 1280 x 720, lparam is
        // 0x02D00500: width in the low word, height in the high.
        if (LOWORD(lparam) > 0 && HIWORD(lparam) > 0) {
          self->width = LOWORD(lparam);
          self->height = HIWORD(lparam);
        }
        return 0;
      case WM_DESTROY:
        self->destroyed = true;
        // WM_NCDESTROY still follows; clearing the pointer keeps it away from this object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  ~Impl() {
    // DestroyWindow sends WM_DESTROY before it returns, so Procedure runs while the members still
    // exist. It must be called on the thread that created the window.
    if (window != nullptr && !destroyed) DestroyWindow(window);
  }
};

Result<std::unique_ptr<Window>> Window::Open(std::uint32_t width, std::uint32_t height,
                                             std::string_view title) {
  if (width == 0 || height == 0) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("a window of {}x{} pixels cannot be made", width, height));
  }
  auto impl = std::make_unique<Impl>();
  impl->instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &Impl::Procedure;
  window_class.hInstance = impl->instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kClassName;
  // A second window registers the class again, which fails harmlessly.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return MakeError(kErrorKindUnavailable,
                     Format("no window: RegisterClassExW failed (error {})", GetLastError()));
  }
  // The outer size that gives a client area of width x height.
  RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  const DWORD style = WS_OVERLAPPEDWINDOW;
  AdjustWindowRect(&rect, style, FALSE);
  // Set before creation, since a WM_SIZE sent during creation or showing may replace them with the
  // actual client size.
  impl->width = width;
  impl->height = height;
  // AdjustWindowRect moves left and top below zero, so the outer size is a difference: left -8 and
  // right 1288 give 1296.
  impl->window = CreateWindowExW(0, kClassName, Wide(title).c_str(), style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top,
                                 nullptr, nullptr, impl->instance, impl.get());
  if (impl->window == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("no window: CreateWindowExW failed (error {})", GetLastError()));
  }
  ShowWindow(impl->window, SW_SHOW);
  UpdateWindow(impl->window);
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

// Reads the handles through impl_, since the parameter is already moved from. Moving the
// unique_ptr leaves the Impl address that Procedure uses unchanged.
Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  native_.kind = NativeWindow::Kind::kWin32;
  native_.win32_instance = impl_->instance;
  native_.win32_window = impl_->window;
}

Window::~Window() = default;

PresentationSurface Window::Surface() {
  // The surface points into this Window, so it must not outlive it; the size is the one last
  // recorded.
  return PresentationSurface{&native_, impl_->width, impl_->height};
}

WindowEvents Window::Pump() {
  MSG message;
  // The null window filter takes every message of the calling thread, including those for its
  // other windows; each reaches its own Impl through the user data.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  WindowEvents events{impl_->close_requested, impl_->destroyed, false, impl_->width, impl_->height};
  // A close request is reported by one Pump only, while destroyed stays set for later ones.
  impl_->close_requested = false;
  return events;
}

std::uint64_t Window::ProtocolErrors() const { return 0; }

}  // namespace vek::hostsim
