// The Vulkan driver on a real device (the software one on CI) and a real window, under an X
// server of the test's own: frames reach the window pixel for pixel, a resize recreates the
// swapchain, the window destroyed by another client ends presenting with the surface-lost message,
// all under the validation layer with no message. Skips (exit 77) where there is no X server, no
// Vulkan loader or device, or no validation layer.
#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "hostsim/frame_code.h"
#include "hostsim/guest_memory.h"
#include "hostsim/vulkan/vulkan_driver.h"
#include "hostsim/window.h"

namespace vek::hostsim::vulkan {
namespace {

constexpr std::uint32_t kWidth = 320, kHeight = 180;
constexpr std::uint32_t kFrontBuffer = 0x1000;
constexpr const char* kTitle = "vulkan driver test";

// A driver on a window, a display on guest memory, and an X connection of the test's own.
class VulkanDriverXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<Window>> window = Window::Open(kWidth, kHeight, kTitle);
    ASSERT_TRUE(window) << window.error().message;
    window_ = std::move(*window);
    VulkanDriverConfig config;
    config.validation = true;
    factory_ = std::make_shared<VulkanDriverFactory>(config);
    Result<std::unique_ptr<IDriver>> driver = factory_->Make();
    ASSERT_TRUE(driver) << driver.error().message;
    driver_ = std::move(*driver);
    made_ = *factory_->Latest();
    Result<> started = driver_->Start(window_->Surface());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(driver_->InitializeDisplay({0, kWidth, kHeight, 60.0f}, &memory_, kFrontBuffer,
                                           kWidth * 4));
    other_client_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_client_, nullptr);
  }

  void TearDown() override {
    if (driver_) {
      driver_->ReleaseDisplay(kFrontBuffer);
      EXPECT_TRUE(driver_->Shutdown());
      driver_.reset();
    }
    window_.reset();
    if (other_client_ != nullptr) XCloseDisplay(other_client_);
    if (made_.records) {
      for (const std::string& m : made_.records->ValidationMessages()) ADD_FAILURE() << m;
    }
  }

  // The title draws frame `number` and finishes it; the driver presents it.
  Result<> PresentFrame(std::uint32_t number) {
    std::vector<std::byte> frame(std::size_t{kWidth} * 4 * kHeight);
    for (std::size_t i = 0; i < frame.size(); i += 4) frame_code::StorePixel(&frame[i], 0xFF203040);
    frame_code::Draw(number, frame, kWidth, kHeight, kWidth * 4);
    EXPECT_TRUE(memory_.WriteBlock(kFrontBuffer, frame));
    made_.gpu->SubmitFrame();
    EXPECT_TRUE(driver_->HasFrame());
    const std::size_t before = made_.records->presents.Read(0).size();
    Result<> presented = driver_->Present();
    if (!presented && presented.error().message.find("within 100 ms") != std::string::npos) {
      // Past the driver's bound (the device's first present compiles its shaders, slow under a
      // sanitizer), it went on alone: its record says how it ended.
      for (int i = 0; i < 3000 && made_.records->presents.Read(0).size() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const std::vector<HostPresentRecord> records = made_.records->presents.Read(0);
      if (records.size() > before && records.back().queued) presented = {};
    }
    window_->Pump();
    return presented;
  }

  // The frame number the window shows, read by another client as a screenshot would.
  std::optional<std::uint32_t> Shown() {
    XWindowAttributes attributes{};
    const ::Window id = window_->native().x11_window;
    if (XGetWindowAttributes(other_client_, id, &attributes) == 0) return std::nullopt;
    XImage* image = XGetImage(other_client_, id, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const std::optional<std::uint32_t> number = frame_code::Decode(
        static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height),
        [&](std::uint32_t x, std::uint32_t y) {
          return static_cast<std::uint32_t>(
              XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
        });
    XDestroyImage(image);
    return number;
  }

  // The frame number the window shows once `expected` has had time to arrive: the present engine
  // (a thread of its own in mailbox mode) and the X server take a moment on a loaded machine.
  std::optional<std::uint32_t> ShownSoon(std::uint32_t expected) {
    std::optional<std::uint32_t> shown;
    for (int i = 0; i < 200 && (shown = Shown()) != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown;
  }

  GuestMemory memory_{std::size_t{1} << 20};
  std::unique_ptr<Window> window_;
  std::shared_ptr<VulkanDriverFactory> factory_;
  VulkanDriverFactory::Made made_;
  std::unique_ptr<IDriver> driver_;
  Display* other_client_ = nullptr;
};

TEST_F(VulkanDriverXvfbTest, EveryFrameReachesTheWindowAndAResizeRecreatesTheSwapchain) {
  const VulkanRunInfo info = made_.records->Info();
  EXPECT_FALSE(info.device_name.empty());
  EXPECT_EQ(info.present_mode, "mailbox");
  EXPECT_GE(info.images, 3u);
  for (std::uint32_t n = 1; n <= 10; ++n) ASSERT_TRUE(PresentFrame(n));
  EXPECT_EQ(ShownSoon(10), 10u);

  XResizeWindow(other_client_, window_->native().x11_window, kWidth * 2, kHeight * 2);
  XSync(other_client_, False);
  std::uint32_t n = 11;
  // The next acquire or present says the swapchain no longer fits; a few presents at most.
  for (; n <= 40 && made_.records->Presenting().counts.recreations == 0; ++n)
    ASSERT_TRUE(PresentFrame(n));
  EXPECT_EQ(made_.records->Presenting().counts.recreations, 1u);
  for (std::uint32_t last = n + 5; n < last; ++n) ASSERT_TRUE(PresentFrame(n));
  EXPECT_EQ(ShownSoon(n - 1), n - 1);  // scaled up to the new size, still readable
  EXPECT_EQ(made_.records->Presenting().counts.recreations, 1u);

  const std::vector<HostPresentRecord> presents = made_.records->presents.Read(0);
  ASSERT_EQ(presents.size(), n - 1);
  ASSERT_EQ(made_.gpu->PresentCount(), n - 1);
  std::uint64_t queued = 0;
  for (std::size_t i = 0; i < presents.size(); ++i) {
    EXPECT_EQ(presents[i].present, i);
    queued += presents[i].queued ? 1 : 0;
    if (presents[i].queued) {
      EXPECT_GE(presents[i].returned_ns, presents[i].queue_present_ns);
    }
  }
  // Only the present whose acquire found the swapchain out of date may have gone without a
  // vkQueuePresentKHR.
  EXPECT_GE(queued, presents.size() - 1);
  EXPECT_EQ(made_.records->Validation().Total(), 0u);

  // Once the title has let its display go, a present shows the last frame again and reads no
  // guest memory.
  driver_->ReleaseDisplay(kFrontBuffer);
  std::vector<std::byte> other(std::size_t{kWidth} * 4 * kHeight);
  frame_code::Draw(999, other, kWidth, kHeight, kWidth * 4);
  ASSERT_TRUE(memory_.WriteBlock(kFrontBuffer, other));
  made_.gpu->SubmitFrame();
  ASSERT_TRUE(driver_->Present());
  EXPECT_TRUE(made_.records->presents.Read(n - 1).front().queued);
  EXPECT_EQ(ShownSoon(n - 1), n - 1);
}

TEST_F(VulkanDriverXvfbTest, AWindowDestroyedByAnotherClientEndsPresentingAsSurfaceLost) {
  for (std::uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(PresentFrame(n));
  XDestroyWindow(other_client_, window_->native().x11_window);
  XSync(other_client_, False);
  std::uint32_t n = 4;
  for (; n <= 40 && !made_.records->Presenting().end_message.size(); ++n) (void)PresentFrame(n);
  const PresentingState state = made_.records->Presenting();
  EXPECT_EQ(state.end, PresentEnd::kSurfaceLost) << state.end_message;
  EXPECT_NE(state.end_message.find("surface was lost"), std::string::npos) << state.end_message;
  // Later presents reach no swapchain; the module's calls are still answered.
  const std::size_t before = made_.records->presents.Size();
  const Result<> later = PresentFrame(n);
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().message.find("presenting ended"), std::string::npos);
  EXPECT_FALSE(made_.records->presents.Read(before).front().queued);
  EXPECT_EQ(driver_->WaitForVblank(100).signalled, 1);
}

// Whether this machine can run the tests, or why not.
std::optional<std::string> WhyNot() {
  if (std::getenv("DISPLAY") == nullptr) return "no X server (DISPLAY is not set)";
  Result<const GlobalFunctions*> vulkan = LoadVulkan();
  if (!vulkan) return vulkan.error().message;
  Result<std::unique_ptr<Window>> window = Window::Open(64, 64, "vulkan driver probe");
  if (!window) return window.error().message;
  VulkanDriverConfig config;
  config.validation = true;
  VulkanDriver driver(config, std::make_shared<SimulatedGpu>(config.guest),
                      std::make_shared<VulkanRecords>());
  Result<> started = driver.Start((*window)->Surface());
  (void)driver.Shutdown();
  if (!started) return started.error().message;
  return std::nullopt;
}

}  // namespace
}  // namespace vek::hostsim::vulkan

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// Under LeakSanitizer, libraries stay loaded: the Vulkan loader unloads the device's and the
// validation layer's libraries at vkDestroyInstance, and what their globals still held would be
// reported as leaked, from code it can no longer even name. The test exports this, so every
// library's dlclose comes here; leaks of the driver's own are still found.
extern "C" __attribute__((visibility("default"))) int dlclose(void* /*handle*/) noexcept {
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (const std::optional<std::string> why = vek::hostsim::vulkan::WhyNot()) {
    std::printf("skip: %s\n", why->c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
