/*
 * Checks that a guest display accepts only a front buffer it can read, and copies out the buffer
 * belonging to the frame being presented. Set fixes the mode, memory, address and pitch. Copy then
 * passes the shape to a callback, which supplies the destination, and fills it with the pixels in
 * the host's byte order. The tests paint buffers in a small guest memory with one colour each, so
 * a copied pixel tells which buffer it came from.
 */
#include "hostsim/guest_display.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

// A row is 4 * 4 = 16 bytes of pixels and 8 of padding, which makes a pitch of 24 and a buffer of
// 48 bytes.
constexpr std::uint32_t kWidth = 4, kHeight = 2, kPitch = kWidth * 4 + 8;
constexpr std::uint32_t kBytes = kPitch * kHeight;
constexpr std::uint32_t kOwn = 0x100;  // the display's own front buffer
constexpr DisplayMode kMode{0, kWidth, kHeight, 60.0f};

// Fills the front buffer at `address` with the pixel word `argb`, stored as the console does.
void Fill(GuestMemory& memory, std::uint32_t address, std::uint32_t argb) {
  // Padding is filled too, so a test can look at the last bytes of a copy as well as the first.
  for (std::uint32_t at = address; at < address + kBytes; at += 4) {
    ASSERT_TRUE(memory.Write32(at, argb));
  }
}

// The first pixel of a copy, read as the host's little-endian word B, G, R, A.
std::uint32_t FirstPixel(const std::vector<std::byte>& copy) {
  // Guest memory holds 0xFF112233 as FF 11 22 33 and the copy holds 33 22 11 FF, so reading it low
  // byte first gives back the word passed to Fill.
  return std::to_integer<std::uint32_t>(copy[0]) | std::to_integer<std::uint32_t>(copy[1]) << 8 |
         std::to_integer<std::uint32_t>(copy[2]) << 16 |
         std::to_integer<std::uint32_t>(copy[3]) << 24;
}

// An IGuestMemory that is not a GuestMemory, so the display must refuse it although the pointer is
// not null.
class AnotherHostsMemory final : public IGuestMemory {
 public:
  Result<> Write32(std::uint32_t, std::uint32_t) override { return {}; }
};

TEST(GuestDisplayTest, RefusesADisplayItCannotShowAndKeepsTheOneBefore) {
  GuestMemory memory(0x1000);
  Fill(memory, kOwn, 0xFF112233);
  GuestDisplay display("vulkan");
  ASSERT_TRUE(display.Set(kMode, &memory, kOwn, kPitch));
  AnotherHostsMemory other;
  // The narrow pitch, 12, is a multiple of 4 and fails only for being shorter than the 16 bytes of
  // a row. The buffer at 0x1000 - 48 + 4 runs 4 bytes past the end. The one at 0xFFFFFFF0 would
  // wrap to a small end address in 32-bit arithmetic.
  const struct {
    const char* name;
    DisplayMode mode;
    IGuestMemory* memory;
    std::uint32_t address, pitch;
  } cases[] = {
      {"no memory", kMode, nullptr, kOwn, kPitch},
      {"another host's memory", kMode, &other, kOwn, kPitch},
      {"no width", {0, 0, kHeight, 60.0f}, &memory, kOwn, kPitch},
      {"no height", {0, kWidth, 0, 60.0f}, &memory, kOwn, kPitch},
      {"pitch no multiple of 4", kMode, &memory, kOwn, kPitch + 1},
      {"pitch narrower than a row", kMode, &memory, kOwn, kWidth * 4 - 4},
      {"front buffer past the end", kMode, &memory, 0x1000 - kBytes + 4, kPitch},
      {"front buffer beyond memory", kMode, &memory, 0xFFFFFFF0, kPitch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> set = display.Set(c.mode, c.memory, c.address, c.pitch);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, kErrorKindInvalidArgument);
    EXPECT_TRUE(set.error().message.starts_with("vulkan: ")) << set.error().message;
  }
  // After all the refusals the display set first must still work, with its old shape and pixels.
  // Address 0 in the frame stands for the display's own buffer.
  std::vector<std::byte> copy(kBytes);
  FrontBufferShape shape;
  const Result<bool> copied = display.Copy({1, 0}, [&](const FrontBufferShape& s) {
    shape = s;
    return Result<std::span<std::byte>>(copy);
  });
  ASSERT_TRUE(copied);
  EXPECT_TRUE(*copied);
  EXPECT_EQ(shape, (FrontBufferShape{kWidth, kHeight, kPitch}));
  EXPECT_EQ(FirstPixel(copy), 0xFF112233u);
}

// Each present shows the buffer its frame was handed over in, and nothing else.
TEST(GuestDisplayTest, CopiesTheBufferThePresentedFrameWasHandedOverIn) {
  // The three buffers lie end to end at 0x100, 0x130 and 0x160, so a copy from a wrong offset
  // picks up a neighbour's colour.
  constexpr std::uint32_t kSecond = kOwn + kBytes, kThird = kOwn + 2 * kBytes;
  GuestMemory memory(0x1000);
  Fill(memory, kOwn, 0xFF000001);
  Fill(memory, kSecond, 0xFF000002);
  Fill(memory, kThird, 0xFF000003);
  GuestDisplay display("d3d12");
  const struct {
    const char* name;
    PresentedFrame frame;
    bool copied;
    std::uint32_t pixel;  // the copy's first pixel, when copied
  } cases[] = {
      {"frame in the third buffer", {7, kThird}, true, 0xFF000003},
      {"frame in the second buffer", {8, kSecond}, true, 0xFF000002},
      {"frame in the display's own", {9, 0}, true, 0xFF000001},
      {"no frame: nothing copied", {0, kThird}, false, 0},
  };
  std::vector<std::byte> copy(kBytes);
  const auto into_copy = [&](const FrontBufferShape&) {
    return Result<std::span<std::byte>>(copy);
  };
  // Having no display is an answer of false, not an error.
  EXPECT_FALSE(display.Copy({1, kSecond}, into_copy).value()) << "no display yet";
  ASSERT_TRUE(display.Set(kMode, &memory, kOwn, kPitch));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so that a pixel left by the case before cannot pass for a copy.
    // Frame number 0 must leave the zeros in place even though it names a buffer.
    std::fill(copy.begin(), copy.end(), std::byte{0});
    const Result<bool> copied = display.Copy(c.frame, into_copy);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(*copied, c.copied);
    EXPECT_EQ(FirstPixel(copy), c.pixel);
    // Every row, padding included, came from that buffer.
    if (c.copied) {
      EXPECT_EQ(FirstPixel({copy.end() - 4, copy.end()}), c.pixel);
    }
  }

  // A buffer outside guest memory, and a destination's refusal or short room, fail the copy.
  const Result<bool> outside = display.Copy({10, 0x1000 - kBytes + 4}, into_copy);
  // The address is checked again at each copy, because it comes with the frame and was not seen by
  // Set.
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, kErrorKindOutOfRange);
  EXPECT_NE(outside.error().message.find("frame 10"), std::string::npos);
  const Result<bool> refused = display.Copy({11, 0}, [](const FrontBufferShape&) {
    return Result<std::span<std::byte>>(MakeError(kErrorKindUnavailable, "no room"));
  });
  ASSERT_FALSE(refused);
  // The callback's own error comes back unchanged.
  EXPECT_EQ(refused.error().message, "no room");
  // One byte less than the 48 that the shape calls for.
  std::vector<std::byte> short_room(kBytes - 1);
  EXPECT_FALSE(display.Copy({12, 0}, [&](const FrontBufferShape&) {
    return Result<std::span<std::byte>>(short_room);
  }));

  display.Release();
  EXPECT_FALSE(display.Copy({13, kSecond}, into_copy).value()) << "released";
}

}  // namespace
}  // namespace vek::hostsim
