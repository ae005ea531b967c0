// The failed write-back warning is written at most once per process, whatever the number of
// graphics systems; its flag is taken only when the warning level is on. The flag cannot be
// cleared, so this file holds the process's only failing write-backs, in one test.
#include <gtest/gtest.h>

#include <string>

#include "graphics/graphics_system.h"
#include "graphics_test_support.h"
#include "hostsim/guest_memory.h"

namespace vek::gpu {
namespace {

TEST(WritebackWarningTest, OneMessagePerProcessOnlyOnceTheLevelIsOn) {
  testing::LogCapture log;
  hostsim::GuestMemory memory(16);  // too small for the write-back address
  const DisplayMode mode{0, 1280, 720, 60.0f};
  const std::string expected =
      "null graphics: write back to 00001000 failed, " + memory.Write32(0x1000, 0).error().message;
  GraphicsSystem first;
  GraphicsSystem second;
  for (GraphicsSystem* system : {&first, &second}) {
    ASSERT_TRUE(system->InitializeDisplay(mode, &memory, 0, 0).has_value());
    system->EnableRingBufferRPtrWriteBack(0xA0001000, 6);
  }

  log.SetLevel(hostsim::kLevelOff);
  first.WriteRegister(0x1C5, 1);
  EXPECT_TRUE(log.sink().Records().empty());
  EXPECT_EQ(log.logger().WritesBelowLevel(), 0u) << "written without asking IsEnabled";

  log.SetLevel(log::Level::kWarning);
  first.WriteRegister(0x1C5, 2);  // the flag was not taken above: this one warns
  first.WriteRegister(0x1C5, 3);
  second.WriteRegister(0x1C5, 4);
  const std::vector<hostsim::LogRecord> records = log.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, expected);
  EXPECT_EQ(records[0].level, log::Level::kWarning);
  EXPECT_EQ(records[0].category, "gpu");
  EXPECT_EQ(memory.FailedWriteCount(), 5u);  // one above, four here; each was tried
  // The guest is not told: the register keeps what it wrote.
  EXPECT_EQ(first.ReadRegister(0x1C5), 3u);
  EXPECT_EQ(second.ReadRegister(0x1C5), 4u);
}

}  // namespace
}  // namespace vek::gpu
