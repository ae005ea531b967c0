/*
 * Checks Logger through a capturing sink: categories are bound by registration, asked through the
 * base library's `IsEnabled` and `log::Write`, and whatever passes the level is read back as
 * records. The category objects are constants of the whole test program and outlive each test's
 * logger, so the fixture registers kGpu in SetUp and unregisters it in TearDown. kApu stays out of
 * the fixture, which lets tests use it to see what a refused or ended registration leaves behind.
 */
#include "hostsim/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "host/log.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

using log::Level;

constinit const log::LogCategory kGpu{"gpu", "Graphics", 0xffff};
constinit const log::LogCategory kApu{"apu", "Audio", 0xffff};
// Another object with the name of kGpu: refusing it shows that names are compared, not only
// addresses.
constinit const log::LogCategory kGpuTwin{"gpu", "Another graphics", 0xffff};
constinit const log::LogCategory kNameless{nullptr, "No name", 0xffff};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_.AddSink(capture_);
    ASSERT_TRUE(logger_.RegisterCategories(gpu_));
  }
  void TearDown() override { logger_.UnregisterCategories(gpu_); }

  std::array<const log::LogCategory*, 1> gpu_{&kGpu};
  // Held here as well as by logger_, so the records stay readable after the sink is removed.
  std::shared_ptr<CapturingSink> capture_ = std::make_shared<CapturingSink>();
  Logger logger_;
};

TEST_F(LoggerTest, LevelsPerCategory) {
  const auto enabled = [](const log::LogCategory& category) {
    std::vector<bool> out;
    // One answer per level from 0 to 5, so the first true marks the threshold: index 3 before any
    // SetLevel, index 4 after kWarning.
    for (int level = 0; level <= 5; ++level) out.push_back(category.IsEnabled(Level(level)));
    return out;
  };
  // Through the base library's binding, as a module asks.
  EXPECT_THAT(enabled(kGpu), ::testing::ElementsAre(false, false, false, true, true, true));

  logger_.SetLevel("gpu", Level::kWarning);
  EXPECT_THAT(enabled(kGpu), ::testing::ElementsAre(false, false, false, false, true, true));
  logger_.SetLevel("gpu", Level::kTrace);
  EXPECT_THAT(enabled(kGpu), ::testing::ElementsAre(true, true, true, true, true, true));
  logger_.SetLevel("gpu", kLevelOff);
  EXPECT_THAT(enabled(kGpu), ::testing::ElementsAre(false, false, false, false, false, false));

  // The default level moves categories without a level of their own only.
  logger_.SetDefaultLevel(Level::kError);
  // kApu is not registered, yet logger_ answers for it from the default level. kGpu keeps its own
  // kLevelOff, so even kError is refused there.
  EXPECT_FALSE(logger_.IsEnabled(kApu, Level::kWarning));
  EXPECT_TRUE(logger_.IsEnabled(kApu, Level::kError));
  EXPECT_FALSE(logger_.IsEnabled(kGpu, Level::kError));
}

TEST_F(LoggerTest, CapturesFormattedMessages) {
  log::Write(kGpu, Level::kWarning, "write back to {:08X} failed, {}", 0x1000u, "no memory");
  log::Write(kGpu, Level::kInfo, "Paced {:.3f} ms", 16.6667);
  EXPECT_THAT(capture_->Records(),
              ::testing::ElementsAre(
                  LogRecord{"gpu", Level::kWarning, "write back to 00001000 failed, no memory"},
                  LogRecord{"gpu", Level::kInfo, "Paced 16.667 ms"}));
  EXPECT_EQ(capture_->Count("failed"), 1u);
  // Counts messages, not occurrences: the first message holds several spaces and still counts
  // once.
  EXPECT_EQ(capture_->Count(" "), 2u);
  EXPECT_EQ(capture_->Count("nothing like this"), 0u);
  EXPECT_EQ(logger_.WritesBelowLevel(), 0u);

  // A write below the category's level is dropped and counted.
  log::Write(kGpu, Level::kDebug, "chatter");
  EXPECT_EQ(capture_->Count("chatter"), 0u);
  EXPECT_EQ(logger_.WritesBelowLevel(), 1u);

  capture_->Clear();
  EXPECT_TRUE(capture_->Records().empty());
}

TEST_F(LoggerTest, RefusesCategoriesRegisteredAlready) {
  // The third span puts the new kApu ahead of the registered kGpu, so taking entries one by one
  // would leave kApu behind when the span is refused.
  const struct {
    const char* name;
    std::vector<const log::LogCategory*> span;
  } cases[] = {
      {"same category", {&kGpu}},
      {"same name", {&kGpuTwin}},
      {"new one with a registered one", {&kApu, &kGpu}},
      {"twice in one span", {&kApu, &kApu}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> result = logger_.RegisterCategories(c.span);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kErrorKindAlreadyRegistered);
    EXPECT_THAT(result.error().message, ::testing::HasSubstr("log category '"));
    // Nothing of a refused span is taken.
    EXPECT_FALSE(logger_.IsRegistered(kApu));
    EXPECT_FALSE(logger_.IsRegistered(kGpuTwin));
  }
  // The refusals must not disturb the registration that was there first.
  EXPECT_TRUE(logger_.IsRegistered(kGpu));
}

TEST_F(LoggerTest, RefusesEntriesWithoutAName) {
  // Positions in the messages count from 1, so a null at index 1 is category 2.
  const struct {
    const char* name;
    std::vector<const log::LogCategory*> span;
    const char* message;
  } cases[] = {
      {"null entry", {nullptr}, "log category 1 of the list has no name"},
      {"null after a good one", {&kApu, nullptr}, "log category 2 of the list has no name"},
      {"null name", {&kNameless}, "log category 1 of the list has no name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> result = logger_.RegisterCategories(c.span);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kErrorKindInvalidArgument);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(logger_.IsRegistered(kApu));
    // IsRegistered asks the logger, IsEnabled the binding in the category itself; neither may keep
    // a trace.
    EXPECT_FALSE(kApu.IsEnabled(Level::kError));
  }
}

TEST_F(LoggerTest, UnregisterUnbinds) {
  logger_.UnregisterCategories(gpu_);
  EXPECT_FALSE(logger_.IsRegistered(kGpu));
  EXPECT_FALSE(kGpu.IsEnabled(Level::kError));
  logger_.UnregisterCategories(gpu_);  // unknown now: ignored
  // Registering again works and binds again.
  ASSERT_TRUE(logger_.RegisterCategories(gpu_));
  EXPECT_TRUE(kGpu.IsEnabled(Level::kError));
}

TEST_F(LoggerTest, DestroyedLoggerUnbindsItsCategories) {
  {
    // Destroyed at the end of the block without an unregister call. kApu lives on and must not
    // stay bound to a dead logger.
    Logger other;
    const std::array<const log::LogCategory*, 1> apu{&kApu};
    ASSERT_TRUE(other.RegisterCategories(apu));
    EXPECT_TRUE(kApu.IsEnabled(Level::kError));
  }
  EXPECT_FALSE(kApu.IsEnabled(Level::kError));
}

TEST_F(LoggerTest, StderrSinkWritesOneLinePerMessage) {
  logger_.AddSink(std::make_shared<StderrSink>());
  ::testing::internal::CaptureStderr();
  logger_.Write(kGpu, Level::kWarning, "no Xenos driver");
  logger_.Write(kGpu, Level::kError, "gone");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "gpu: warning: no Xenos driver\ngpu: error: gone\n");
}

TEST_F(LoggerTest, RemovedSinkGetsNothing) {
  logger_.RemoveSink(capture_.get());
  // kError is above the threshold, so only the missing sink can explain the silence.
  logger_.Write(kGpu, Level::kError, "unseen");
  EXPECT_TRUE(capture_->Records().empty());
}

TEST_F(LoggerTest, WritesFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (kGpu.IsEnabled(Level::kInfo))
          log::Write(kGpu, Level::kInfo, "thread {} message {}", t, i);
        // Runs at i = 0, 50, 100 and 150, so level changes for another category overlap with the
        // writes.
        if (i % 50 == 0) logger_.SetLevel("apu", Level::kTrace);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads of 200 messages make 800: none lost, none doubled.
  EXPECT_EQ(capture_->Count("message"), std::size_t{kThreads * kEach});
  EXPECT_EQ(capture_->Count("thread 3 message 199"), 1u);
}

}  // namespace
}  // namespace vek::hostsim
