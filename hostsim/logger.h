// The host's logger: registered categories, a minimum level per category, and sinks.
//
// Categories are bound to this logger through the base library as they are registered, so that
// IsEnabled and WriteArgs on a category reach it. A message below its category's minimum level is
// not handed to the sinks; it is counted instead, because a module is meant to ask IsEnabled first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "host/log.h"

namespace vek::hostsim {

// A minimum level above every level: nothing of the category is written.
inline constexpr log::Level kLevelOff = static_cast<log::Level>(6);
// The minimum level of a category nobody set one for.
inline constexpr log::Level kDefaultMinimumLevel = log::Level::kInfo;

// One written message.
struct LogRecord {
  std::string category;  // the category's name
  log::Level level = log::Level::kInfo;
  std::string text;

  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Where written messages go. Write is called from any thread, one call at a time per logger, under
// the logger's lock: a sink must not call back into the logger.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogRecord& record) = 0;
};

// Keeps every message, for tests. [any thread]
class CapturingSink : public LogSink {
 public:
  void Write(const LogRecord& record) override;

  std::vector<LogRecord> Records() const;
  // Messages whose text contains `text`.
  std::size_t Count(std::string_view text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;  // guarded by mutex_
};

// One line per message on stderr, "gpu: warning: text", for people. [any thread]
class StderrSink : public LogSink {
 public:
  void Write(const LogRecord& record) override;
};

// "trace", "debug", "verbose", "info", "warning", "error"; "level N" for other values.
std::string LevelName(log::Level level);

class Logger : public ILogger {
 public:
  Logger();
  // Unbinds the categories still registered.
  ~Logger() override;

  // [any thread] Binds every category to this logger. A category registered already, or one with
  // the name of a registered category, is refused (kErrorKindAlreadyRegistered), so is a null
  // entry or a category without a name (kErrorKindInvalidArgument); then none of the span is
  // registered.
  Result<> RegisterCategories(std::span<const log::LogCategory* const> categories) override;
  // [any thread] Unbinds them; unknown ones are ignored.
  void UnregisterCategories(std::span<const log::LogCategory* const> categories) override;
  // [any thread] `level` is at or above the category's minimum level.
  bool IsEnabled(const log::LogCategory& category, log::Level level) override;
  // [any thread] Hands the message to every sink, unless it is below the category's level.
  void Write(const log::LogCategory& category, log::Level level, std::string_view message) override;

  // [any thread] The minimum level of the category named `category`, registered or not yet.
  void SetLevel(std::string_view category, log::Level minimum);
  // [any thread] The minimum level of categories without one of their own.
  void SetDefaultLevel(log::Level minimum);
  // [any thread]
  bool IsRegistered(const log::LogCategory& category) const;

  // [any thread] Sinks receive messages in the order they were added.
  void AddSink(std::shared_ptr<LogSink> sink);
  void RemoveSink(const LogSink* sink);

  // [any thread] Messages written below their category's level (and so dropped).
  std::uint64_t WritesBelowLevel() const;

 private:
  log::Level MinimumLevelLocked(std::string_view name) const;

  // Held by RegisterCategories and UnregisterCategories through their binding in the base library,
  // so that the categories listed here and those bound to this logger change together. Taken
  // before mutex_; IsEnabled and Write never take it.
  std::mutex registration_mutex_;
  mutable std::mutex mutex_;  // guards every member below
  std::vector<const log::LogCategory*> categories_;
  std::map<std::string, log::Level, std::less<>> levels_;
  log::Level default_level_ = kDefaultMinimumLevel;
  std::vector<std::shared_ptr<LogSink>> sinks_;
  std::uint64_t writes_below_level_ = 0;
};

}  // namespace vek::hostsim
