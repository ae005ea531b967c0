// What the D3D12 driver's Wine test does to the runner's window from the Windows side, run under
// the same Wine: waits for it, resizes it, and reads the frame code in its client area from a
// screenshot of the whole X display (an XWD file that `xwd -root` wrote), the client area found
// from the window's own position.
//
//   d3d12_wine_probe wait-window SECONDS    exit 0 once a window named "vekhost" is shown
//   d3d12_wine_probe resize WxH             its client area to WxH pixels
//   d3d12_wine_probe decode SHOT.xwd [--field]  prints the frame number in its client area;
//                                           with --field once its bottom row also shows the
//                                           title's field colour
//
// Exit status 0 done, 1 failed (said on stderr), 2 bad arguments.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/frame_code.h"
#include "hostsim/frame_painter.h"

namespace {

constexpr const wchar_t* kTitle = L"vekhost";

int Fail(const std::string& message) {
  std::fprintf(stderr, "d3d12_wine_probe: %s\n", message.c_str());
  return 1;
}

HWND FindRunnerWindow() {
  HWND window = FindWindowW(nullptr, kTitle);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

// An XWD file (X Window Dump, version 7): a header of big-endian 32-bit fields, the window's
// name, the colour map, then the pixels row after row.
struct Shot {
  std::uint32_t width = 0, height = 0, bytes_per_line = 0, bits_per_pixel = 0;
  bool msb_first = false;
  std::uint32_t masks[3] = {};  // red, green, blue
  std::vector<std::uint8_t> data;
  std::size_t pixels = 0;  // offset of the first row

  std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = data.data() + pixels + std::size_t{y} * bytes_per_line +
                            std::size_t{x} * (bits_per_pixel / 8);
    std::uint32_t v = 0;
    const std::uint32_t n = bits_per_pixel / 8;
    for (std::uint32_t i = 0; i < n; ++i) {
      v |= std::uint32_t{p[msb_first ? i : n - 1 - i]} << (8 * (n - 1 - i));
    }
    std::uint32_t rgb = 0;
    for (const std::uint32_t mask : masks) {
      std::uint32_t c = v & mask;
      if (mask != 0) c /= mask & ~(mask - 1);  // down to its lowest bit
      rgb = rgb << 8 | (c & 0xFF);
    }
    return rgb;
  }
};

std::uint32_t Field(const std::vector<std::uint8_t>& d, int index) {
  const std::size_t at = static_cast<std::size_t>(index) * 4;
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
         std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

std::optional<Shot> ReadShot(const char* path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  Shot s;
  s.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (s.data.size() < 100) {
    why = "not an XWD file (too short)";
    return std::nullopt;
  }
  const std::uint32_t header = Field(s.data, 0);
  if (Field(s.data, 1) != 7 || Field(s.data, 2) != 2) {
    why = "not a version 7 ZPixmap XWD file";
    return std::nullopt;
  }
  s.width = Field(s.data, 4);
  s.height = Field(s.data, 5);
  s.msb_first = Field(s.data, 7) == 1;
  s.bits_per_pixel = Field(s.data, 11);
  s.bytes_per_line = Field(s.data, 12);
  s.masks[0] = Field(s.data, 14);
  s.masks[1] = Field(s.data, 15);
  s.masks[2] = Field(s.data, 16);
  const std::uint32_t colours = Field(s.data, 19);
  s.pixels = std::size_t{header} + std::size_t{colours} * 12;
  if (s.bits_per_pixel != 32 && s.bits_per_pixel != 24) {
    why = "a depth of " + std::to_string(s.bits_per_pixel) + " bits per pixel";
    return std::nullopt;
  }
  if (s.data.size() < s.pixels + std::size_t{s.bytes_per_line} * s.height) {
    why = "the pixels are cut short";
    return std::nullopt;
  }
  return s;
}

int Decode(const char* path, bool field) {
  HWND window = FindRunnerWindow();
  if (window == nullptr) return Fail("no window named vekhost");
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::string why;
  const std::optional<Shot> shot = ReadShot(path, why);
  if (!shot) return Fail(std::string(path) + ": " + why);
  // The client area as the X display shows it, clipped to the display.
  const LONG x0 = std::max<LONG>(origin.x, 0), y0 = std::max<LONG>(origin.y, 0);
  const LONG x1 = std::min<LONG>(origin.x + client.right, static_cast<LONG>(shot->width));
  const LONG y1 = std::min<LONG>(origin.y + client.bottom, static_cast<LONG>(shot->height));
  if (x1 <= x0 || y1 <= y0) return Fail("the client area is off the display");
  const std::optional<std::uint32_t> number = vek::hostsim::frame_code::Decode(
      static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0),
      [&](std::uint32_t x, std::uint32_t y) { return shot->At(x0 + x, y0 + y); });
  if (!number) {
    return Fail("no frame code in the client area at (" + std::to_string(x0) + ", " +
                std::to_string(y0) + "), " + std::to_string(x1 - x0) + "x" +
                std::to_string(y1 - y0));
  }
  // With `field`: the bottom row is the title's field but where its bar crosses, so mostly the
  // field's colour (within a little, for a stretch), which swapped colour channels would change.
  if (field) {
    const std::uint32_t colour = vek::hostsim::kFieldColour & 0xFFFFFF;
    const auto close_to = [](std::uint32_t a, std::uint32_t b) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int d =
            static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -12 || d > 12) return false;
      }
      return true;
    };
    LONG fields = 0;
    for (LONG x = x0; x < x1; ++x) fields += close_to(shot->At(x, y1 - 1), colour) ? 1 : 0;
    if (fields * 2 < x1 - x0) {
      return Fail("the bottom row is not the title's field colour (" + std::to_string(fields) +
                  " of " + std::to_string(x1 - x0) + " pixels)");
    }
  }
  std::printf("%u\n", *number);
  return 0;
}

int Resize(const char* size) {
  unsigned width = 0, height = 0;
  if (std::sscanf(size, "%ux%u", &width, &height) != 2 || width == 0 || height == 0) return 2;
  HWND window = FindRunnerWindow();
  if (window == nullptr) return Fail("no window named vekhost");
  RECT outer{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  if (!SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Fail("SetWindowPos failed (error " + std::to_string(GetLastError()) + ")");
  }
  return 0;
}

int WaitWindow(const char* seconds) {
  const DWORD until = GetTickCount() + static_cast<DWORD>(std::atoi(seconds)) * 1000;
  while (FindRunnerWindow() == nullptr) {
    if (static_cast<LONG>(GetTickCount() - until) >= 0) return Fail("no window named vekhost");
    Sleep(100);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "wait-window") == 0) return WaitWindow(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "resize") == 0) return Resize(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], false);
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0 && std::strcmp(argv[3], "--field") == 0)
    return Decode(argv[2], true);
  std::fprintf(stderr,
               "usage: d3d12_wine_probe wait-window SECONDS | resize WxH | decode SHOT "
               "[--field]\n");
  return 2;
}
