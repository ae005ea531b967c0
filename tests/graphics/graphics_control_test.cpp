// The guest-facing control side in its three behaviours: a Xenos driver, a driver without a Xenos
// interface, and null graphics with no driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "graphics/graphics_system.h"
#include "graphics/null_graphics.h"
#include "graphics_test_support.h"
#include "hostsim/guest_memory.h"
#include "hostsim/scripted_driver.h"

namespace vek::gpu {
namespace {

using hostsim::DriverCall;
using hostsim::DriverCallRecord;
using hostsim::GuestMemory;
using hostsim::ScriptedDriver;

// Drives a GraphicsSystem through its guest-facing calls and checks where each one ends up: in the
// driver's call record, in the GraphicsCore behind null graphics, or in guest memory. AttachDriver
// and DetachDriver switch the route, so the same call made before, between or after them has a
// different effect, and the order of the steps is what many tests are about. Release is the
// exception that reaches both sides. The fixture's log, memory and system are new for each test,
// while table-driven tests build a system per row so that no register, address or warning flag
// carries over.
constexpr DisplayMode k720p{0, 1280, 720, 60.0f};

// A driver that presents nothing, so the presentation thread stays quiet beside the guest calls.
ScriptedDriver::Options QuietDriver(bool with_xenos) {
  // The options carry just the Xenos choice. Keeping the driver without frames takes
  // SetHasFrame(false) as well, which the tests call before AttachDriver.
  return ScriptedDriver::Options{.with_xenos = with_xenos};
}

// Members are destroyed in reverse order: the system goes first, while the memory it may still
// point to and the log it may still write to are alive. Keep that order when adding members.
class GraphicsControlTest : public ::testing::Test {
 protected:
  testing::LogCapture log_;
  GuestMemory memory_{0x4000};
  GraphicsSystem system_;
};

TEST_F(GraphicsControlTest, XenosDriverGetsEveryCallUnchanged) {
  ScriptedDriver driver(QuietDriver(true));
  driver.SetHasFrame(false);
  // Seeds an index far beyond null graphics' file. Null graphics would answer 0 there, so reading
  // 0xDEADBEEF back proves that the driver gave the answer.
  driver.SetRegister(0xFFFFFFFF, 0xDEADBEEF);
  ASSERT_TRUE(system_.AttachDriver(&driver).has_value());

  // Each value differs from the core's untouched state, and the width is above 4095, the limit
  // null graphics reports. A default or a clamp slipping in on the way to the driver would show.
  const DisplayMode mode{7, 5000, 3000, 50.0f};
  EXPECT_TRUE(system_.InitializeDisplay(mode, &memory_, 0x1000, 0x2000).has_value());
  const Error refused{9, "no display", 3};
  driver.SetInitializeDisplayResult(std::unexpected(refused));
  // A refused call must hand the driver's whole error back. It is recorded all the same, with a
  // null accessor and arguments 1 and 2, as the second expected row.
  const Result<> failed = system_.InitializeDisplay(mode, nullptr, 1, 2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), refused);
  system_.ReleaseDisplay(0x3000);
  system_.InitializeRingBuffer(0x10000, 12);
  system_.EnableRingBufferRPtrWriteBack(0xA0001000, 6);
  system_.WriteRegister(0x1C5, 0x40);
  system_.WriteRegister(0x4000, 11);  // beyond null graphics' file: still the driver's business
  EXPECT_EQ(system_.ReadRegister(0xFFFFFFFF), 0xDEADBEEF);
  EXPECT_EQ(system_.ReadRegister(0x4000), 11u);
  system_.DetachDriver();

  std::vector<DriverCallRecord> guest_calls;
  for (const DriverCallRecord& record : driver.Calls()) {
    // The presentation thread calls the driver too, at times the test can't predict, so only this
    // thread's records count. The query for the Xenos interface is left out because the system
    // makes it, not the guest.
    if (record.thread == std::this_thread::get_id() &&
        record.call != DriverCall::kGetXenosControl) {
      guest_calls.push_back(record);
    }
  }
  // Rows are in call order, including the refused second display call. Calls with one argument
  // expect 0 in the unused second slot.
  const struct {
    DriverCall call;
    std::uint32_t arg0, arg1;
  } expected[] = {
      {DriverCall::kInitializeDisplay, 0x1000, 0x2000},
      {DriverCall::kInitializeDisplay, 1, 2},
      {DriverCall::kReleaseDisplay, 0x3000, 0},
      {DriverCall::kInitializeRingBuffer, 0x10000, 12},
      {DriverCall::kEnableRingBufferRPtrWriteBack, 0xA0001000, 6},
      {DriverCall::kWriteRegister, 0x1C5, 0x40},
      {DriverCall::kWriteRegister, 0x4000, 11},
      {DriverCall::kReadRegister, 0xFFFFFFFF, 0},
      {DriverCall::kReadRegister, 0x4000, 0},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(guest_calls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guest_calls[i].call, expected[i].call);
    EXPECT_EQ(guest_calls[i].args[0], expected[i].arg0);
    EXPECT_EQ(guest_calls[i].args[1], expected[i].arg1);
  }
  EXPECT_EQ(guest_calls[0].mode.word0, 7u);
  EXPECT_EQ(guest_calls[0].mode.width, 5000u);
  EXPECT_EQ(guest_calls[0].mode.height, 3000u);
  EXPECT_EQ(guest_calls[0].mode.refresh_rate, 50.0f);
  EXPECT_EQ(guest_calls[0].memory, &memory_);

  // Null graphics saw none of it.
  const GraphicsCore& core = system_.Core();
  EXPECT_EQ(core.guest_memory, nullptr);
  EXPECT_EQ(core.writeback_address, 0u);
  // 1280 is what the core holds before null graphics has been given a display; 5000 here would
  // mean the driver's mode had leaked into it.
  EXPECT_EQ(core.display_mode.width, 1280u);
  EXPECT_EQ(core.registers.words[0x1C5].load(), 0u);
  EXPECT_EQ(memory_.WriteCount(), 0u);
  EXPECT_TRUE(log_.Warnings().empty());
}

// The two ring-buffer calls share one warning per system, and its text names whichever came first.
// In the second row the write-back call warns, and the three ring-buffer calls after it stay
// silent.
TEST_F(GraphicsControlTest, DriverWithoutXenosWarnsOnceAndAnswersRegistersWithZero) {
  const struct {
    const char* name;
    bool enable_first;  // which ring-buffer call comes first
    const char* message;
  } cases[] = {
      {"initialize first", false, "VdInitializeRingBuffer has no Xenos graphics driver to run it"},
      {"write-back first", true,
       "VdEnableRingBufferRPtrWriteBack has no Xenos graphics driver to run it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by both rows. Without this the second row would count the first row's
    // warning too.
    log_.sink().Clear();
    GraphicsSystem system;
    // Null graphics state from before the attach, which the driver must leave alone.
    ASSERT_TRUE(system.InitializeDisplay(k720p, &memory_, 0, 0).has_value());
    system.EnableRingBufferRPtrWriteBack(0x1000, 0);
    system.WriteRegister(0x0100, 7);

    ScriptedDriver driver(QuietDriver(false));
    driver.SetHasFrame(false);
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(system.InitializeDisplay(DisplayMode{0, 640, 480, 30.0f}, &memory_, 5, 6));
    // Null graphics still holds its display, so its file would answer: the driver's side does not.
    for (const std::uint32_t index : {0x0100u, 0x0F00u, 0x1951u, 0x1961u}) {
      EXPECT_EQ(system.ReadRegister(index), 0u) << "before the release, index " << index;
    }
    system.ReleaseDisplay(5);
    if (c.enable_first) system.EnableRingBufferRPtrWriteBack(0x2000, 0);
    system.InitializeRingBuffer(0x8000, 10);
    system.EnableRingBufferRPtrWriteBack(0x3000, 0);
    system.InitializeRingBuffer(0x8000, 10);
    for (const std::uint32_t index : {0x0100u, 0x0F00u, 0x1951u, 0x1961u, 0x1C5u, 0x4000u}) {
      EXPECT_EQ(system.ReadRegister(index), 0u) << index;
    }
    // This 9 and the 0x40 below must be dropped, not stored: the core still holds 7 at the end.
    // The 0x40 must not be written back either, although the core has kept write-back address
    // 0x1000.
    system.WriteRegister(0x0100, 9);
    system.WriteRegister(0x1C5, 0x40);
    system.DetachDriver();

    const std::vector<hostsim::LogRecord> records = log_.Warnings();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.message);
    EXPECT_EQ(records[0].category, "gpu");
    EXPECT_EQ(records[0].level, log::Level::kWarning);
    // Display calls still reach a driver without Xenos. The count is 1, not 2, because the first
    // display call came before the attach.
    EXPECT_EQ(driver.Count(DriverCall::kInitializeDisplay), 1u);
    EXPECT_EQ(driver.Count(DriverCall::kReleaseDisplay), 1u);
    EXPECT_EQ(driver.Count(DriverCall::kReadRegister) + driver.Count(DriverCall::kWriteRegister),
              0u);
    // Null graphics kept its own state (display, write-back address, registers) but for the
    // accessor, which the release through the driver let go.
    EXPECT_EQ(system.Core().writeback_address, 0x1000u);
    EXPECT_EQ(system.Core().guest_memory, nullptr);
    EXPECT_EQ(system.Core().display_mode.width, 1280u);
    EXPECT_EQ(system.Core().registers.words[0x0100].load(), 7u);
    EXPECT_EQ(memory_.WriteCount(), 0u);
  }
}

// The single warning is used up by the first ring-buffer call even when the level hides it, so
// raising the level later brings nothing out. The logger's counter also shows that the level was
// asked before any write.
TEST_F(GraphicsControlTest, NoXenosWarningIsSpentWhenTheLevelIsOff) {
  ScriptedDriver driver(QuietDriver(false));
  driver.SetHasFrame(false);
  // Off before the attach: the presentation thread it starts says once what it was granted, and
  // a level turned off between its IsEnabled and its write would read as a write below the level.
  log_.SetLevel(hostsim::kLevelOff);
  ASSERT_TRUE(system_.AttachDriver(&driver).has_value());
  system_.InitializeRingBuffer(0, 0);
  log_.SetLevel(log::Level::kInfo);
  system_.InitializeRingBuffer(0, 0);
  system_.EnableRingBufferRPtrWriteBack(0x1000, 0);
  system_.DetachDriver();
  EXPECT_TRUE(log_.Warnings().empty());
  EXPECT_EQ(log_.logger().WritesBelowLevel(), 0u) << "written without asking IsEnabled";
}

// With no driver the call neither logs nor sets the flag, so the warning is still available if a
// driver without Xenos is attached later.
TEST_F(GraphicsControlTest, NullGraphicsRingBufferCallsWriteNothing) {
  system_.InitializeRingBuffer(0x8000, 10);
  EXPECT_TRUE(log_.sink().Records().empty());
  EXPECT_FALSE(system_.Core().warned_no_xenos.load());
}

// The size register holds the width in the high 16 bits and the height in the low 16, each capped
// at 4095. 1280 is 0x500 and 720 is 0x2D0, giving 0x050002D0; 5000 by 3000 gives 0x0FFF0BB8, with
// only the width capped.
TEST_F(GraphicsControlTest, NullGraphicsAnswersTheDisplayRegisters) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t index;
    std::uint32_t expected;
  } cases[] = {
      {"id 0", 1280, 720, 0x0F00, 0x08100748},
      {"id 1", 1280, 720, 0x0F01, 0x0000200E},
      {"display present", 1280, 720, 0x1951, 1},
      {"height", 1280, 720, 0x194C, 720},
      {"size", 1280, 720, 0x1961, 0x050002D0},
      {"height clamped", 5000, 3000, 0x194C, 3000},
      {"size clamped", 5000, 3000, 0x1961, 0x0FFF0BB8},
      {"height 4095", 1280, 4095, 0x194C, 4095},
      {"height 4096", 1280, 4096, 0x194C, 4095},
      {"largest size", 0xFFFFFFFF, 0xFFFFFFFF, 0x1961, 0x0FFF0FFF},
      {"empty size", 0, 0, 0x1961, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSystem system;
    ASSERT_TRUE(system.InitializeDisplay(DisplayMode{0, c.width, c.height, 60.0f}, &memory_, 0, 0)
                    .has_value());
    // A write to a fixed register is kept in the file but never shows.
    system.WriteRegister(c.index, 5);
    EXPECT_EQ(system.ReadRegister(c.index), c.expected);
    EXPECT_EQ(system.Core().registers.words[c.index].load(), 5u);
  }
}

// Writes are stored with or without a display, but reads answer 0 until one is set up. That is why
// 7, 8 and 9 appear only after InitializeDisplay, and why even the fixed registers go back to 0
// after the release. 0x3FFF is the last index in the file.
TEST_F(GraphicsControlTest, NullGraphicsKeepsWritesAndReadsNothingWithoutADisplay) {
  system_.WriteRegister(0x0100, 7);
  system_.WriteRegister(0x3FFF, 8);
  system_.WriteRegister(0x0000, 9);
  for (const std::uint32_t index : {0x0100u, 0x3FFFu, 0x0000u, 0x0F00u, 0x1951u, 0x1961u}) {
    EXPECT_EQ(system_.ReadRegister(index), 0u) << "before the display, index " << index;
  }
  ASSERT_TRUE(system_.InitializeDisplay(k720p, &memory_, 0, 0).has_value());
  EXPECT_EQ(system_.ReadRegister(0x0100), 7u);
  EXPECT_EQ(system_.ReadRegister(0x3FFF), 8u);
  EXPECT_EQ(system_.ReadRegister(0x0000), 9u);
  EXPECT_EQ(system_.ReadRegister(0x0F00), 0x08100748u);
  system_.WriteRegister(0x0100, 0xFFFFFFFF);
  EXPECT_EQ(system_.ReadRegister(0x0100), 0xFFFFFFFFu);

  system_.ReleaseDisplay(0);
  EXPECT_EQ(system_.ReadRegister(0x0100), 0u);
  EXPECT_EQ(system_.ReadRegister(0x0F00), 0u);
}

// The bytes of the core from the end of the register file to the end of the core: what a write
// one word past the file would land on.
std::vector<unsigned char> BytesAfterTheFile(const GraphicsCore& core) {
  // Starts right behind the register array and runs to the end of the core, so it covers whatever
  // members follow, padding included. The result is a copy, which lets a caller compare before and
  // after, provided nothing else changes the core in between.
  const auto* const begin =
      reinterpret_cast<const unsigned char*>(&core.registers) + sizeof(core.registers);
  const auto* const end = reinterpret_cast<const unsigned char*>(&core) + sizeof(core);
  return {begin, end};
}

TEST_F(GraphicsControlTest, NullGraphicsIgnoresIndexesBeyondTheFile) {
  ASSERT_TRUE(system_.InitializeDisplay(k720p, &memory_, 0, 0).has_value());
  // Write-back is on so that an index wrongly wrapped to 0x1C5 would also show up as a write to
  // guest memory.
  system_.EnableRingBufferRPtrWriteBack(0x1000, 0);
  const std::vector<unsigned char> after_file = BytesAfterTheFile(system_.Core());
  // Two empty snapshots would compare equal and prove nothing.
  ASSERT_FALSE(after_file.empty());
  // Chosen to catch wrapping as well as overrun: 0x41C5 masked to the file's size becomes 0x1C5,
  // 0x10100 cut to 16 bits becomes 0x0100, and 0x80000000 times four bytes overflows 32 bits to 0.
  for (const std::uint32_t index :
       {0x4000u, 0x4001u, 0x4000u + 0x1C5u, 0x10000u + 0x0100u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    system_.WriteRegister(index, 0xFFFFFFFF);
    EXPECT_EQ(system_.ReadRegister(index), 0u);
  }
  for (const auto& word : system_.Core().registers.words) ASSERT_EQ(word.load(), 0u);
  EXPECT_EQ(memory_.WriteCount(), 0u);
  EXPECT_EQ(BytesAfterTheFile(system_.Core()), after_file) << "a write landed beyond the file";
  EXPECT_FALSE(system_.Core().warned_no_xenos.load());
}

// The address is masked when the pointer is written, not when it is set: 0xA0001000 & 0x1FFFFFFF
// is 0x1000, while the core keeps the full value. Zero turns write-back off before masking, so
// 0x20000000 still counts as on and writes to address 0.
TEST_F(GraphicsControlTest, NullGraphicsWritesTheRingBufferPointerBack) {
  const struct {
    const char* name;
    std::uint32_t writeback_address;  // 0: EnableRingBufferRPtrWriteBack is not called
    std::uint32_t index;
    std::uint32_t expected_address;
    bool written;
  } cases[] = {
      {"masked to 29 bits", 0xA0001000, 0x1C5, 0x00001000, true},
      {"high bits only: address 0", 0x20000000, 0x1C5, 0x00000000, true},
      {"plain address", 0x00000FF0, 0x1C5, 0x00000FF0, true},
      {"no write-back set", 0, 0x1C5, 0, false},
      {"another register", 0x1000, 0x1C4, 0, false},
      {"the register beyond the file", 0x1000, 0x4000 + 0x1C5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMemory memory(0x2000);
    GraphicsSystem system;
    ASSERT_TRUE(system.InitializeDisplay(k720p, &memory, 0, 0).has_value());
    if (c.writeback_address != 0) system.EnableRingBufferRPtrWriteBack(c.writeback_address, 6);
    EXPECT_EQ(system.Core().writeback_address, c.writeback_address);
    system.WriteRegister(c.index, 0x40);
    if (c.written) {
      ASSERT_EQ(memory.WriteCount(), 1u);
      const GuestMemory::WriteRecord expected{c.expected_address, 0x40};
      EXPECT_EQ(memory.LastWrite(), expected);
      EXPECT_EQ(system.ReadRegister(0x1C5), 0x40u);
    } else {
      EXPECT_EQ(memory.WriteCount(), 0u);
    }
  }
}

TEST_F(GraphicsControlTest, NullGraphicsWritesNothingBackAfterReleaseOrWithAddressZero) {
  ASSERT_TRUE(system_.InitializeDisplay(k720p, &memory_, 0, 0).has_value());
  system_.EnableRingBufferRPtrWriteBack(0x1000, 6);
  system_.WriteRegister(0x1C5, 1);
  EXPECT_EQ(memory_.WriteCount(), 1u);

  system_.EnableRingBufferRPtrWriteBack(0, 6);  // turns the write-back off
  system_.WriteRegister(0x1C5, 2);
  EXPECT_EQ(memory_.WriteCount(), 1u);

  // Turned on again so that the release alone can explain why the next write stays out of memory.
  // The count stays at 1 from the first write, while the register itself still takes the 3.
  system_.EnableRingBufferRPtrWriteBack(0x1000, 6);
  system_.ReleaseDisplay(0);
  EXPECT_EQ(system_.Core().writeback_address, 0x1000u) << "ReleaseDisplay keeps the address";
  system_.WriteRegister(0x1C5, 3);
  EXPECT_EQ(memory_.WriteCount(), 1u);
  EXPECT_EQ(system_.Core().registers.words[0x1C5].load(), 3u);
}

// An accessor passed while a driver is attached goes to the driver and is not kept for later.
// After the detach null graphics therefore has no display, and the register reads give 0 even for
// the 7 just written.
TEST_F(GraphicsControlTest, DisplaySetUpThroughADriverLeavesNullGraphicsWithoutMemory) {
  ScriptedDriver driver(QuietDriver(true));
  driver.SetHasFrame(false);
  ASSERT_TRUE(system_.AttachDriver(&driver).has_value());
  ASSERT_TRUE(system_.InitializeDisplay(k720p, &memory_, 0, 0).has_value());
  system_.DetachDriver();
  system_.WriteRegister(0x0100, 7);
  EXPECT_EQ(system_.ReadRegister(0x0100), 0u);
  EXPECT_EQ(system_.ReadRegister(0x0F00), 0u);
}

// The host may destroy the accessor once ReleaseDisplay has returned, whoever took the release: a
// later write-back through the accessor null graphics was given before the attach would reach freed
// memory.
TEST_F(GraphicsControlTest, ReleaseThroughADriverAlsoForgetsNullGraphicsMemory) {
  ASSERT_TRUE(system_.InitializeDisplay(DisplayMode{0, 640, 480, 30.0f}, &memory_, 0, 0));
  system_.EnableRingBufferRPtrWriteBack(0x1000, 6);
  ScriptedDriver driver(QuietDriver(true));
  driver.SetHasFrame(false);
  ASSERT_TRUE(system_.AttachDriver(&driver).has_value());
  system_.ReleaseDisplay(0x3000);
  system_.DetachDriver();
  ASSERT_EQ(driver.CallsOf(DriverCall::kReleaseDisplay).size(), 1u);
  EXPECT_EQ(driver.CallsOf(DriverCall::kReleaseDisplay)[0].args[0], 0x3000u);

  // The write-back address is still 0x1000, so the forgotten accessor is the one thing that keeps
  // this write out of guest memory.
  system_.WriteRegister(0x1C5, 0x40);
  EXPECT_EQ(memory_.WriteCount(), 0u) << "written back through a released accessor";
  EXPECT_EQ(system_.ReadRegister(0x0F00), 0u);
  // Nothing else of null graphics changed.
  const GraphicsCore& core = system_.Core();
  EXPECT_EQ(core.guest_memory, nullptr);
  EXPECT_EQ(core.writeback_address, 0x1000u);
  EXPECT_EQ(core.display_mode.width, 640u);
  EXPECT_EQ(core.display_mode.height, 480u);
  EXPECT_EQ(core.registers.words[0x1C5].load(), 0x40u);
}

TEST_F(GraphicsControlTest, StopWaitHookIsInstalledAndRemoved) {
  int destroyed = 0;
  struct Tracker {
    int* destroyed;
    ~Tracker() { ++*destroyed; }
  };
  // The hook holds its Tracker through a shared pointer, so copying or moving the callable doesn't
  // count as a destruction. The count reaches 1 only when the last copy is gone.
  system_.SetStopWaitHook(
      [t = std::make_shared<Tracker>(&destroyed)](std::int64_t) { return false; });
  EXPECT_TRUE(system_.Core().stop_wait_hook);
  // An empty hook must release the old one at once. The system outlives the local counter, so a
  // copy kept until the fixture is torn down would increment an int that no longer exists.
  system_.SetStopWaitHook({});
  EXPECT_FALSE(system_.Core().stop_wait_hook);
  EXPECT_EQ(destroyed, 1);
}

// There is one slot, not a queue: the second pair replaces the first whole. No driver is attached,
// so no presentation thread takes the request before the test looks at it.
TEST_F(GraphicsControlTest, PostOverwritesAPendingRequest) {
  system_.PostRequest(1, 2);
  system_.PostRequest(3, 4);
  const GraphicsCore& core = system_.Core();
  EXPECT_TRUE(core.request_pending);
  EXPECT_EQ(core.request_first, 3u);
  EXPECT_EQ(core.request_second, 4u);
}

}  // namespace
}  // namespace vek::gpu
