// The presentation thread against the scripted driver: attach and detach, the order of one
// iteration, requests, the present hook, present counting, the stop protocol and the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "graphics/graphics_system.h"
#include "graphics/present_loop.h"
#include "graphics_test_support.h"
#include "hostsim/no_op_driver.h"
#include "hostsim/scripted_driver.h"

namespace vek::gpu {
namespace {

using hostsim::DriverCall;
using hostsim::DriverCallRecord;
using hostsim::ScriptedDriver;
using testing::kLongWait;

constexpr std::int64_t kMs = 1'000'000;

// The calls the presentation thread makes, in log order.
std::vector<DriverCallRecord> ThreadCalls(const ScriptedDriver& driver) {
  std::vector<DriverCallRecord> calls;
  for (const DriverCallRecord& record : driver.Calls()) {
    switch (record.call) {
      case DriverCall::kWaitForVblank:
      case DriverCall::kApplyRequest:
      case DriverCall::kHasFrame:
      case DriverCall::kPresent:
      case DriverCall::kMark:
        calls.push_back(record);
        break;
      default:
        break;
    }
  }
  return calls;
}

// A one-shot gate a test opens from another thread.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Runs `calls` on another thread while the presentation thread is held somewhere; true when they
// return before `release` lets it go on. `release` runs in any case, so a call that waits for the
// held thread still ends.
bool ReturnWhileHeld(const std::function<void()>& calls, const std::function<void()>& release) {
  Gate done;
  std::jthread caller([&] {
    calls();
    done.Open();
  });
  const bool returned = done.WaitOpen(kLongWait);
  release();
  return returned;
}

TEST(PresentThreadTest, AttachNullStartsNoThread) {
  GraphicsSystem system;
  ASSERT_TRUE(system.AttachDriver(nullptr).has_value());
  EXPECT_FALSE(system.HasDriver());
  EXPECT_FALSE(system.Core().present_thread.Joinable());
  EXPECT_EQ(system.Core().xenos_control, nullptr);
}

TEST(PresentThreadTest, DetachWithoutThreadClearsTheDriverAndCallsNoHook) {
  GraphicsSystem system;
  int hook_calls = 0;
  system.SetStopWaitHook([&](std::int64_t) {
    ++hook_calls;
    return true;
  });
  ScriptedDriver driver;
  system.Core().attached_driver = &driver;  // as a failed thread start leaves it
  system.Core().driver_attached = true;
  ASSERT_TRUE(system.HasDriver());
  system.Core().xenos_control = driver.GetXenosControl();
  system.DetachDriver();
  EXPECT_EQ(hook_calls, 0);
  EXPECT_FALSE(system.HasDriver());
  EXPECT_EQ(system.Core().xenos_control, nullptr);
}

TEST(PresentThreadTest, AttachStartsTheThreadAndTakesTheXenosInterface) {
  for (const bool with_xenos : {true, false}) {
    SCOPED_TRACE(with_xenos);
    ScriptedDriver driver(ScriptedDriver::Options{.with_xenos = with_xenos});
    GraphicsSystem system;
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    EXPECT_TRUE(system.HasDriver());
    EXPECT_EQ(system.Core().xenos_control, with_xenos ? driver.GetXenosControl() : nullptr);
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, 2, kLongWait));
    system.DetachDriver();
    EXPECT_FALSE(system.HasDriver());
    EXPECT_EQ(system.Core().xenos_control, nullptr);
    EXPECT_TRUE(system.Core().thread_ended.load());
  }
}

TEST(PresentThreadTest, OneIterationRunsInOrderAndAppliesTheLaterRequestOnce) {
  ScriptedDriver driver;
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pace_to_guest_vblank", "false");
  system.SetPresentHook([&](IDriverPresentation& presentation) {
    EXPECT_EQ(&presentation, static_cast<IDriverPresentation*>(&driver));
    driver.Mark(7);
  });
  driver.QueueHasFrame(true);
  driver.SetHasFrame(false);
  driver.BlockNext(DriverCall::kWaitForVblank);
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
  // Both posts land before the thread takes the request.
  system.PostRequest(1, 2);
  system.PostRequest(3, 4);
  driver.QueueVblank(VblankInfo{1, 0, 0});
  driver.Release();
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kHasFrame, 3, kLongWait));
  system.DetachDriver();

  const std::vector<DriverCallRecord> calls = ThreadCalls(driver);
  ASSERT_GE(calls.size(), 7u);
  const DriverCall expected[] = {DriverCall::kWaitForVblank, DriverCall::kApplyRequest,
                                 DriverCall::kHasFrame,      DriverCall::kMark,
                                 DriverCall::kPresent,       DriverCall::kWaitForVblank,
                                 DriverCall::kHasFrame};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].call, expected[i]);
    EXPECT_EQ(calls[i].thread, calls[0].thread);
  }
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].args[0], 100u);  // the WaitForVblank timeout
  EXPECT_EQ(calls[1].args[0], 3u);
  EXPECT_EQ(calls[1].args[1], 4u);
  EXPECT_EQ(driver.Count(DriverCall::kApplyRequest), 1u);
  EXPECT_EQ(driver.Count(DriverCall::kPresent), 1u);
  EXPECT_EQ(system.GetPresentStats().total_presents, 1u);
  EXPECT_FALSE(system.Core().request_pending);
}

TEST(PresentThreadTest, RequestPostedWithoutDriverSurvivesUntilTheNextThread) {
  ScriptedDriver first;
  GraphicsSystem system;
  ASSERT_TRUE(system.AttachDriver(&first).has_value());
  ASSERT_TRUE(first.WaitForCount(DriverCall::kWaitForVblank, 1, kLongWait));
  system.DetachDriver();
  system.PostRequest(5, 6);  // no thread runs: it waits

  ScriptedDriver second;
  ASSERT_TRUE(system.AttachDriver(&second).has_value());
  ASSERT_TRUE(second.WaitForCount(DriverCall::kApplyRequest, 1, kLongWait));
  ASSERT_TRUE(second.WaitForCount(DriverCall::kWaitForVblank, 3, kLongWait));
  system.DetachDriver();
  const std::vector<DriverCallRecord> applied = second.CallsOf(DriverCall::kApplyRequest);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].args[0], 5u);
  EXPECT_EQ(applied[0].args[1], 6u);
  EXPECT_EQ(first.Count(DriverCall::kApplyRequest), 0u);
}

TEST(PresentThreadTest, EverySignalledEventIsCountedPacedOrNot) {
  for (const bool pace : {true, false}) {
    SCOPED_TRACE(pace);
    ScriptedDriver driver;
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("present_pace_to_guest_vblank", pace ? "true" : "false");
    settings.Set("present_pacing_offset_us", "1000");
    const std::int64_t period = 2 * kMs;
    const std::int64_t start = SteadyNow();
    // Signalled events with and without vblank data, with and without a frame to follow, mixed
    // with timeouts.
    for (int i = 0; i < 6; ++i) {
      driver.QueueVblank(VblankInfo{1, i % 3 == 0 ? 0 : start + i * period, period});
      driver.QueueVblank(VblankInfo{0, start, period});
      driver.QueueVblank(VblankInfo{2, start, period});  // not 1: no event
      driver.QueueHasFrame(i % 2 == 0);
    }
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, 20, kLongWait));
    system.DetachDriver();
    std::uint64_t signalled = 0;
    for (const DriverCallRecord& wait : driver.CallsOf(DriverCall::kWaitForVblank)) {
      if (wait.vblank.signalled == 1) ++signalled;
    }
    EXPECT_EQ(signalled, 6u);
    EXPECT_EQ(system.GetPresentStats().total_presents, signalled);
  }
}

TEST(PresentThreadTest, SetPresentHookWaitsForTheRunningHookAndDestroysItFirst) {
  struct Tracker {
    std::atomic<bool>* running;
    std::atomic<bool>* destroyed_while_running;
    std::atomic<bool>* destroyed;
    ~Tracker() {
      if (running->load()) destroyed_while_running->store(true);
      destroyed->store(true);
    }
  };
  std::atomic<bool> running{false};
  std::atomic<bool> destroyed_while_running{false};
  std::atomic<bool> destroyed{false};
  Gate entered;
  Gate leave;
  std::atomic<int> new_hook_calls{0};

  ScriptedDriver driver;
  GraphicsSystem system;
  system.SetPresentHook([&, tracker = std::make_shared<Tracker>(&running, &destroyed_while_running,
                                                                &destroyed)](IDriverPresentation&) {
    running = true;
    entered.Open();
    leave.WaitOpen(kLongWait);
    running = false;
  });
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(entered.WaitOpen(kLongWait));

  std::atomic<bool> replaced{false};
  bool destroyed_on_return = false;
  std::thread installer([&] {
    system.SetPresentHook([&](IDriverPresentation&) { ++new_hook_calls; });
    destroyed_on_return = destroyed.load();
    replaced = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced.load()) << "SetPresentHook returned while the hook ran";
  EXPECT_EQ(driver.Count(DriverCall::kPresent), 0u) << "Present began while the hook ran";
  leave.Open();
  installer.join();
  EXPECT_TRUE(destroyed_on_return);
  EXPECT_FALSE(destroyed_while_running.load());

  // The new hook runs before each later present (the old one may have run again before the
  // installer got the mutex, and one present may have been under way at the switch).
  const std::size_t presents_at_switch = driver.Count(DriverCall::kPresent);
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, presents_at_switch + 4, kLongWait));
  system.DetachDriver();
  const std::size_t later_presents = driver.Count(DriverCall::kPresent) - presents_at_switch;
  EXPECT_GE(new_hook_calls.load(), static_cast<int>(later_presents) - 1);
}

// Only the present hook runs under a mutex of the core: while the thread is held inside any driver
// call, a post, a hook change and the present accounting go through; while it is held inside the
// hook, all but the hook change do.
TEST(PresentThreadTest, DriverCallsAndTheHookHoldNoOtherLock) {
  const struct {
    const char* name;
    std::optional<DriverCall> held;  // none: held inside the present hook
  } cases[] = {
      {"WaitForVblank", DriverCall::kWaitForVblank},
      {"ApplyRequest", DriverCall::kApplyRequest},
      {"HasFrame", DriverCall::kHasFrame},
      {"Present", DriverCall::kPresent},
      {"present hook", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    GraphicsSystem system;
    Gate entered;
    Gate leave;
    std::atomic<bool> hold_hook{!c.held};
    system.SetPresentHook([&](IDriverPresentation&) {
      if (!hold_hook.exchange(false)) return;
      entered.Open();
      leave.WaitOpen(kLongWait);
    });
    system.PostRequest(1, 2);  // so that the first iteration calls ApplyRequest
    if (c.held) driver.BlockNext(*c.held);
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(c.held ? driver.WaitUntilBlocked(kLongWait) : entered.WaitOpen(kLongWait));

    const bool returned = ReturnWhileHeld(
        [&] {
          system.PostRequest(3, 4);
          system.RecordPresent();
          system.GetPresentStats();
          if (c.held) system.SetPresentHook([](IDriverPresentation&) {});
        },
        [&] { c.held ? driver.Release() : leave.Open(); });
    EXPECT_TRUE(returned) << "a call waited for the held presentation thread";
    system.DetachDriver();
  }
}

// Each setting is read afresh at its own step: values committed while the thread is held at the
// start of an iteration, or inside its present, already steer that iteration.
TEST(PresentThreadTest, SettingsCommittedDuringAnIterationSteerThatIteration) {
  ScriptedDriver driver;
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pace_to_guest_vblank", "false");
  settings.Set("present_pacing_offset_us", "1000");
  driver.BlockNext(DriverCall::kWaitForVblank);
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
  // Inside the first WaitForVblank: pacing comes on, with a longer offset.
  settings.Set("present_pace_to_guest_vblank", "true");
  settings.Set("present_pacing_offset_us", "40000");
  const std::int64_t vblank = SteadyNow();
  driver.QueueVblank(VblankInfo{1, vblank, 50 * kMs});
  driver.Release();
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 3, kLongWait));

  // Inside a present: the frame limit after it holds the next iteration back already.
  driver.BlockNext(DriverCall::kPresent);
  ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
  settings.Set("frame_limit", "2");
  const std::size_t presents_at_hold = driver.Count(DriverCall::kPresent);
  const std::size_t waits_at_hold = driver.Count(DriverCall::kWaitForVblank);
  driver.Release();
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, waits_at_hold + 1, kLongWait));
  system.DetachDriver();

  const std::vector<DriverCallRecord> presents = driver.CallsOf(DriverCall::kPresent);
  const std::vector<DriverCallRecord> waits = driver.CallsOf(DriverCall::kWaitForVblank);
  EXPECT_GE(presents.at(0).time - vblank, 40 * kMs) << "the first present was not paced";
  // The frame-limit deadline of the held present is one period (500 ms) after the one set right
  // after the present before it.
  EXPECT_GE(waits.at(waits_at_hold).time - presents.at(presents_at_hold - 2).time, 500 * kMs)
      << "the frame limit did not hold back the iteration after the held present";
}

TEST(PresentThreadTest, DriverWithoutPresentationBaseGetsNoHookCall) {
  // A driver object without the presentation base.
  class PlainDriver final : public hostsim::NoOpDriver {
   public:
    VblankInfo WaitForVblank(std::uint32_t) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {};
    }
    bool HasFrame() override { return true; }
    Result<> Present() override {
      ++presents;
      return {};
    }
    std::atomic<int> presents{0};
  } driver;
  std::atomic<int> hook_calls{0};
  GraphicsSystem system;
  system.SetPresentHook([&](IDriverPresentation&) { ++hook_calls; });
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  const auto give_up = std::chrono::steady_clock::now() + kLongWait;
  while (driver.presents.load() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  system.DetachDriver();
  EXPECT_GE(driver.presents.load(), 3);
  EXPECT_EQ(hook_calls.load(), 0);
}

// The stop protocol: the thread is held inside WaitForVblank while DetachDriver runs its wait
// loop, so the hook sees a thread that has not ended.
TEST(PresentThreadTest, StopWaitHookIsCalledWhileTheThreadFinishes) {
  enum class Kind { kEmpty, kReturnsFalse, kReturnsTrue };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"empty", Kind::kEmpty}, {"false", Kind::kReturnsFalse}, {"true", Kind::kReturnsTrue}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    GraphicsSystem system;
    int calls = 0;
    bool arguments_were_2 = true;
    bool driver_kept_during_wait = true;
    bool removed_hook_called = false;
    switch (c.kind) {
      case Kind::kEmpty:
        system.SetStopWaitHook([&](std::int64_t) {
          removed_hook_called = true;
          return false;
        });
        system.SetStopWaitHook({});
        break;
      case Kind::kReturnsFalse:
      case Kind::kReturnsTrue:
        system.SetStopWaitHook([&, kind = c.kind](std::int64_t value) {
          ++calls;
          arguments_were_2 = arguments_were_2 && value == 2;
          driver_kept_during_wait = driver_kept_during_wait && system.HasDriver();
          if (kind == Kind::kReturnsFalse || calls == 3) driver.Release();
          return kind == Kind::kReturnsTrue;
        });
        break;
    }
    driver.BlockNext(DriverCall::kWaitForVblank);
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
    // With no hook to release it, the held call is let go from outside while the join waits.
    std::jthread releaser;
    if (c.kind == Kind::kEmpty) {
      releaser = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        driver.Release();
      });
    }
    system.DetachDriver();
    EXPECT_TRUE(system.Core().thread_ended.load());
    EXPECT_FALSE(system.HasDriver());
    EXPECT_TRUE(arguments_were_2);
    EXPECT_TRUE(driver_kept_during_wait);
    switch (c.kind) {
      case Kind::kEmpty:
        EXPECT_FALSE(removed_hook_called);
        break;
      case Kind::kReturnsFalse:
        EXPECT_EQ(calls, 1);
        break;
      case Kind::kReturnsTrue:
        EXPECT_GE(calls, 3);
        break;
    }
  }
}

// One hook serves every detach of its system: after a detach, the next attach's detach calls it
// again. Each time the thread is held inside WaitForVblank until the hook lets it go; should the
// hook not come, a watchdog lets it go after a long wait, so the test fails instead of hanging.
TEST(PresentThreadTest, StopWaitHookServesEveryDetachOfTheSystem) {
  GraphicsSystem system;
  ScriptedDriver* holding = nullptr;  // the driver whose held call the hook releases
  Gate* released = nullptr;
  int calls = 0;
  system.SetStopWaitHook([&](std::int64_t) {
    ++calls;
    if (holding != nullptr) {
      holding->Release();
      released->Open();
    }
    return true;
  });
  for (int attach = 1; attach <= 3; ++attach) {
    SCOPED_TRACE(attach);
    ScriptedDriver driver;
    Gate gate;
    driver.BlockNext(DriverCall::kWaitForVblank);
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
    holding = &driver;
    released = &gate;
    const int calls_before = calls;
    {
      std::jthread watchdog([&] {
        if (!gate.WaitOpen(kLongWait)) driver.Release();
      });
      system.DetachDriver();
    }
    holding = nullptr;
    released = nullptr;
    EXPECT_GE(calls, calls_before + 1) << "the hook was not called on this detach";
    EXPECT_TRUE(system.Core().thread_ended.load());
  }
}

TEST(PresentThreadTest, DetachFromThePresentationThreadThrowsAndKeepsTheDriver) {
  ScriptedDriver driver;
  GraphicsSystem system;
  std::atomic<bool> armed{false};  // set once AttachDriver has stored the thread
  std::atomic<bool> tried{false};
  std::errc error{};
  bool driver_kept = false;
  system.SetPresentHook([&](IDriverPresentation&) {
    if (!armed.load() || tried.exchange(true)) return;
    try {
      system.DetachDriver();
    } catch (const std::system_error& e) {
      error = static_cast<std::errc>(e.code().value());
    }
    driver_kept = system.HasDriver();
  });
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  armed = true;
  // The stop it requested ends the thread on its own.
  const auto give_up = std::chrono::steady_clock::now() + kLongWait;
  while (!system.Core().thread_ended.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(system.Core().thread_ended.load());
  system.DetachDriver();
  EXPECT_EQ(error, std::errc::resource_deadlock_would_occur);
  EXPECT_TRUE(driver_kept);
  EXPECT_FALSE(system.HasDriver());
}

TEST(PresentThreadTest, StopIsSeenWithinALongFrameLimitWait) {
  // One present per 100 seconds, and limits whose period does not fit in 64 bits of nanoseconds
  // (or is infinite): they wait the longest there is.
  for (const char* const limit : {"0.01", "1e-10", "1e-300"}) {
    SCOPED_TRACE(limit);
    ScriptedDriver driver;
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("frame_limit", limit);
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 1, kLongWait));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto stopping = std::chrono::steady_clock::now();
    system.DetachDriver();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(driver.Count(DriverCall::kPresent), 1u);
  }
}

TEST(PresentThreadTest, StopRequestedBeforeTheFirstIterationNeverCallsTheDriver) {
  ScriptedDriver driver;
  GraphicsSystem system;
  system.Core().attached_driver = &driver;
  std::stop_source source;
  source.request_stop();
  PresentLoop(system.Core(), source.get_token());
  EXPECT_TRUE(driver.Calls().empty());
  system.Core().attached_driver = nullptr;
}

TEST(PresentThreadTest, SecondAttachJoinsTheFirstThreadBeforeSwitching) {
  ScriptedDriver first;
  ScriptedDriver second;
  GraphicsSystem system;
  ASSERT_TRUE(system.AttachDriver(&first).has_value());
  ASSERT_TRUE(first.WaitForCount(DriverCall::kWaitForVblank, 2, kLongWait));
  // During the detach inside the second attach, the first driver is still the attached one.
  std::vector<const IDriver*> seen_during_stop;
  system.SetStopWaitHook([&](std::int64_t) {
    seen_during_stop.push_back(system.Core().attached_driver);
    return true;
  });
  ASSERT_TRUE(system.AttachDriver(&second).has_value());
  const std::size_t first_calls = first.Calls().size();
  const std::int64_t switched = SteadyNow();
  ASSERT_TRUE(second.WaitForCount(DriverCall::kWaitForVblank, 5, kLongWait));
  system.SetStopWaitHook({});
  system.DetachDriver();

  for (const IDriver* seen : seen_during_stop) EXPECT_EQ(seen, &first);
  EXPECT_EQ(first.Calls().size(), first_calls) << "the first thread outlived the second attach";
  const std::vector<DriverCallRecord> calls = ThreadCalls(second);
  std::set<std::thread::id> threads;
  for (const DriverCallRecord& record : calls) threads.insert(record.thread);
  EXPECT_EQ(threads.size(), 1u);
  for (const DriverCallRecord& record : ThreadCalls(first)) EXPECT_LT(record.time, switched);
}

TEST(PresentThreadTest, TeardownStopsAndJoinsARunningThread) {
  ScriptedDriver driver;
  std::atomic<bool> hook_alive{true};
  struct Tracker {
    std::atomic<bool>* alive;
    ~Tracker() { alive->store(false); }
  };
  auto system = std::make_unique<GraphicsSystem>();
  system->SetPresentHook([t = std::make_shared<Tracker>(&hook_alive)](IDriverPresentation&) {});
  ASSERT_TRUE(system->AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 3, kLongWait));
  system.reset();
  EXPECT_FALSE(hook_alive.load());
  const std::size_t calls = driver.Calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(driver.Calls().size(), calls);
}

TEST(PresentThreadTest, PacedPresentWaitsForTheOffsetAfterTheGuestVblank) {
  const std::int64_t period = 16'666'667;
  const struct {
    const char* name;
    const char* offset_us;
    std::int64_t vblank_from_now;  // the reported vblank time, from now
    std::int64_t period;
    std::int64_t earliest;  // the present comes at or after vblank + this
    std::int64_t latest;    // ... and before vblank + this
  } cases[] = {
      {"offset", "5000", 0, period, 5 * kMs, 1000 * kMs},
      {"zero offset: next vblank", "0", 0, period, period, 1000 * kMs},
      {"negative offset: next vblank", "-1", 0, period, period, 1000 * kMs},
      {"offset capped at one period", "100000", 0, 10 * kMs, 10 * kMs, 90 * kMs},
      {"more than two periods ahead: no wait", "5000", 1000 * kMs, period, -1000 * kMs, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    driver.SetHasFrame(false);
    driver.QueueHasFrame(true);
    GraphicsSystem system;
    testing::SettingsDriver settings(system);
    settings.Set("present_pacing_offset_us", c.offset_us);
    const std::int64_t vblank = SteadyNow() + c.vblank_from_now;
    driver.QueueVblank(VblankInfo{1, vblank, c.period});
    ASSERT_TRUE(system.AttachDriver(&driver).has_value());
    ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 1, kLongWait));
    system.DetachDriver();
    const std::int64_t present = driver.CallsOf(DriverCall::kPresent).at(0).time;
    EXPECT_GE(present - vblank, c.earliest);
    EXPECT_LT(present - vblank, c.latest);
  }
}

// The request is handed to the driver after the paced wait, so the driver applies it at the same
// point after the guest vblank as the present that follows.
TEST(PresentThreadTest, PostedRequestIsAppliedAfterThePacedWait) {
  ScriptedDriver driver;
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pace_to_guest_vblank", "true");
  settings.Set("present_pacing_offset_us", "5000");
  driver.BlockNext(DriverCall::kWaitForVblank);
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitUntilBlocked(kLongWait));
  system.PostRequest(1, 2);
  const std::int64_t vblank = SteadyNow();
  driver.QueueVblank(VblankInfo{1, vblank, 16'666'667});
  driver.Release();
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 1, kLongWait));
  system.DetachDriver();

  const std::vector<DriverCallRecord> applied = driver.CallsOf(DriverCall::kApplyRequest);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_GE(applied[0].time - vblank, 5 * kMs) << "the request went to the driver before the wait";
  EXPECT_LE(applied[0].time, driver.CallsOf(DriverCall::kPresent).at(0).time);
}

// A driver's vblank times may be anything; none of them may overflow the loop's arithmetic or
// hold the loop back.
TEST(PresentThreadTest, ExtremeVblankDataIsPresentedWithoutAWait) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  ScriptedDriver driver;
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("present_pacing_stats", "true");
  // Periods stay short, so that each iteration's paced wait, up to two of them, ends soon.
  const VblankInfo extremes[] = {
      {1, kMax, 1},
      {1, kMin, 16 * kMs},
      {1, -1, -1},
      {1, SteadyNow(), kMin},
      {1, kMax, kMin},
      {1, kMin + 1, 1},
      {1, 1, 1},
      {1, kMax, 16 * kMs},
      {1, SteadyNow() - kMax / 2, 16 * kMs},
      {1, 0, 16 * kMs},
      {1, kMin, -1},
  };
  for (const VblankInfo& vblank : extremes) driver.QueueVblank(vblank);
  const std::int64_t start = SteadyNow();
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, std::size(extremes), kLongWait));
  system.DetachDriver();
  EXPECT_LT(SteadyNow() - start, 5000 * kMs);
  EXPECT_EQ(system.GetPresentStats().total_presents, std::size(extremes));
}

TEST(PresentThreadTest, FrameLimitSpacesPresents) {
  ScriptedDriver driver;
  GraphicsSystem system;
  testing::SettingsDriver settings(system);
  settings.Set("frame_limit", "50");  // 20 ms apart
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kPresent, 6, kLongWait));
  system.DetachDriver();
  const std::vector<DriverCallRecord> presents = driver.CallsOf(DriverCall::kPresent);
  // Each present after the first waits for a deadline one period after the previous one; the first
  // deadline is at most one period before the first present.
  EXPECT_GE(presents[5].time - presents[0].time, 3 * 20 * kMs);
}

TEST(PresentThreadTest, IterationWithoutFrameIdles) {
  ScriptedDriver driver;
  driver.SetHasFrame(false);
  GraphicsSystem system;
  ASSERT_TRUE(system.AttachDriver(&driver).has_value());
  ASSERT_TRUE(driver.WaitForCount(DriverCall::kWaitForVblank, 6, kLongWait));
  system.DetachDriver();
  const std::vector<DriverCallRecord> waits = driver.CallsOf(DriverCall::kWaitForVblank);
  for (std::size_t i = 1; i < waits.size(); ++i) {
    EXPECT_GE(waits[i].time - waits[i - 1].time, 5 * kMs);
  }
  EXPECT_EQ(driver.Count(DriverCall::kPresent), 0u);
}

}  // namespace
}  // namespace vek::gpu
