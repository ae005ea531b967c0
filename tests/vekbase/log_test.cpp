#include "host/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vek::log {
namespace {

struct Message {
  const LogCategory* category;
  Level level;
  std::string text;
};

// A logger that writes from `minimum` up and keeps what it was given. It marks itself dead when
// destroyed, so a call that reaches it afterwards shows even without a sanitizer.
class RecordingLogger final : public ILogger {
 public:
  explicit RecordingLogger(Level minimum) : minimum_(minimum) {}
  ~RecordingLogger() override { alive_.store(kDead); }

  Result<> RegisterCategories(std::span<const LogCategory* const>) override { return {}; }
  void UnregisterCategories(std::span<const LogCategory* const>) override {}
  bool IsEnabled(const LogCategory&, Level level) override {
    CheckAlive();
    return level >= minimum_;
  }
  void Write(const LogCategory& category, Level level, std::string_view message) override {
    CheckAlive();
    const std::lock_guard lock(mutex_);
    messages_.push_back({&category, level, std::string(message)});
  }

  std::vector<Message> Messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }

  static inline std::atomic<int> calls_after_death{0};

 private:
  static constexpr std::uint32_t kAlive = 0xA11CE;
  static constexpr std::uint32_t kDead = 0xDEAD;
  void CheckAlive() const {
    if (alive_.load() != kAlive) calls_after_death.fetch_add(1);
  }

  std::atomic<std::uint32_t> alive_{kAlive};
  const Level minimum_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// Each test has categories of its own: the table is process-wide.
constexpr LogCategory kUnbound{"unbound", "never bound", 0xffff};
constexpr LogCategory kGpu{"gpu", "bound by the write test", 0xffff};
constexpr LogCategory kGpuTwin{"gpu", "same name, other record", 0xffff};
constexpr LogCategory kRebound{"rebound", "moves between loggers", 0xffff};
constexpr LogCategory kRaced{"raced", "bound and unbound under readers", 0xffff};

TEST(LogCategoryTest, UnboundCategoryIsDisabledAndDropsWrites) {
  for (const Level level : {Level::kTrace, Level::kInfo, Level::kError}) {
    EXPECT_FALSE(kUnbound.IsEnabled(level));
  }
  Write(kUnbound, Level::kError, "nobody hears {}", 1);  // must not crash
}

TEST(LogCategoryTest, BoundLoggerDecidesAndReceivesTheFormattedText) {
  RecordingLogger logger(Level::kInfo);
  detail::BindCategory(kGpu, &logger);

  EXPECT_FALSE(kGpu.IsEnabled(Level::kVerbose));
  EXPECT_TRUE(kGpu.IsEnabled(Level::kInfo));
  EXPECT_TRUE(kGpu.IsEnabled(Level::kWarning));
  // A category is its record's address, not its name.
  EXPECT_FALSE(kGpuTwin.IsEnabled(Level::kError));

  Write(kGpu, Level::kInfo, "{} presents, {:.3f} ms, register {:08X}", 3, 16.66666, 0x1C5u);
  Write(kGpu, Level::kWarning, "plain text");
  Write(kGpuTwin, Level::kWarning, "lost");
  const std::vector<Message> messages = logger.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].category, &kGpu);
  EXPECT_EQ(messages[0].level, Level::kInfo);
  EXPECT_EQ(messages[0].text, "3 presents, 16.667 ms, register 000001C5");
  EXPECT_EQ(messages[1].text, "plain text");

  detail::UnbindCategory(kGpu, &logger);
  EXPECT_FALSE(kGpu.IsEnabled(Level::kError));
}

TEST(LogCategoryTest, RebindingMovesTheCategoryAndOnlyItsLoggerUnbindsIt) {
  RecordingLogger first(Level::kTrace);
  RecordingLogger second(Level::kError);
  detail::BindCategory(kRebound, &first);
  EXPECT_TRUE(kRebound.IsEnabled(Level::kInfo));

  detail::BindCategory(kRebound, &second);
  EXPECT_FALSE(kRebound.IsEnabled(Level::kInfo));
  EXPECT_TRUE(kRebound.IsEnabled(Level::kError));
  // The logger that lost the category cannot take it from the one that has it.
  detail::UnbindCategory(kRebound, &first);
  Write(kRebound, Level::kError, "to the second");
  EXPECT_TRUE(first.Messages().empty());
  ASSERT_EQ(second.Messages().size(), 1u);

  detail::UnbindCategory(kRebound, &second);
  EXPECT_FALSE(kRebound.IsEnabled(Level::kError));
  detail::UnbindCategory(kRebound, &second);  // again: nothing to do

  detail::BindCategory(kRebound, &first);
  EXPECT_TRUE(kRebound.IsEnabled(Level::kTrace));
  detail::UnbindCategory(kRebound, &first);
}

// Readers on other threads while the control thread binds, rebinds, unbinds and destroys loggers:
// no reader may reach a logger after it was unbound and destroyed.
TEST(LogCategoryTest, LoggersCanBeDestroyedRightAfterUnbindingWhileOthersRead) {
  RecordingLogger::calls_after_death.store(0);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> enabled_seen{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (kRaced.IsEnabled(Level::kInfo)) {
          enabled_seen.fetch_add(1);
          Write(kRaced, Level::kInfo, "frame {}", 1);
        }
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    auto first = std::make_unique<RecordingLogger>(Level::kTrace);
    auto second = std::make_unique<RecordingLogger>(Level::kTrace);
    detail::BindCategory(kRaced, first.get());
    std::this_thread::yield();
    detail::BindCategory(kRaced, second.get());
    first.reset();
    std::this_thread::yield();
    detail::UnbindCategory(kRaced, second.get());
    second.reset();
  }
  // Keep a logger bound until the readers have surely seen one.
  RecordingLogger last(Level::kTrace);
  detail::BindCategory(kRaced, &last);
  while (enabled_seen.load() == 0) std::this_thread::yield();
  stop.store(true);
  readers.clear();
  detail::UnbindCategory(kRaced, &last);
  EXPECT_EQ(RecordingLogger::calls_after_death.load(), 0);
}

}  // namespace
}  // namespace vek::log
