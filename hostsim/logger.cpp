/*
 * Routes messages from registered categories to sinks. Registration lists a category and binds it
 * to this logger in the base library; Write then compares the message with the minimum level for
 * the category's name and either passes a record to each sink or counts it as dropped. Two locks
 * divide the work: registration_mutex_ is taken first and spans binding, while mutex_ guards the
 * data and is released before binding.
 */
#include "hostsim/logger.h"

#include <algorithm>
#include <cstdio>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

void CapturingSink::Write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy, so the caller can walk it while other threads go on writing.
std::vector<LogRecord> CapturingSink::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Counts messages, not occurrences: a text found twice in one message adds one, and an empty text
// matches every message.
std::size_t CapturingSink::Count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      records_, [text](const LogRecord& r) { return r.text.find(text) != std::string::npos; }));
}

void CapturingSink::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void StderrSink::Write(const LogRecord& record) {
  // One write per line, so lines of concurrent loggers do not interleave mid-line.
  const std::string line =
      Format("{}: {}: {}\n", record.category, LevelName(record.level), record.text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string LevelName(log::Level level) {
  switch (level) {
    case log::Level::kTrace:
      return "trace";
    case log::Level::kDebug:
      return "debug";
    case log::Level::kVerbose:
      return "verbose";
    case log::Level::kInfo:
      return "info";
    case log::Level::kWarning:
      return "warning";
    case log::Level::kError:
      return "error";
  }
  // Reached for values without a name of their own; kLevelOff gives "level 6".
  return Format("level {}", static_cast<unsigned>(level));
}

Logger::Logger() = default;

// Takes neither mutex, so no other thread may still be using the logger.
Logger::~Logger() {
  for (const log::LogCategory* category : categories_) {
    log::detail::UnbindCategory(*category, this);
  }
}

Result<> Logger::RegisterCategories(std::span<const log::LogCategory* const> categories) {
  // Held until binding is done; otherwise an unregistration could slip in between listing and
  // binding, and leave a category bound but no longer listed.
  const std::lock_guard registration(registration_mutex_);
  std::unique_lock lock(mutex_);
  // Check the whole span first, so a refusal registers none of it.
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const log::LogCategory* category = categories[i];
    // Must come before the name comparison, which dereferences the entries; those earlier in the
    // span have passed this check already.
    if (category == nullptr || category->name == nullptr) {
      return MakeError(kErrorKindInvalidArgument,
                       Format("log category {} of the list has no name", i + 1));
    }
    const std::string_view name = category->name;
    const auto same = [&](const log::LogCategory* other) {
      return other == category || std::string_view(other->name) == name;
    };
    // The second search covers only the entries before this one, so a repeat inside the span is
    // caught too: in {a, b, a} the third is refused against the first.
    if (std::ranges::any_of(categories_, same) ||
        std::any_of(categories.begin(), categories.begin() + static_cast<std::ptrdiff_t>(i),
                    same)) {
      return MakeError(kErrorKindAlreadyRegistered,
                       Format("log category '{}' is registered already", name));
    }
  }
  categories_.insert(categories_.end(), categories.begin(), categories.end());
  // Bound outside mutex_: binding waits for IsEnabled and Write calls in flight, which take it.
  lock.unlock();
  for (const log::LogCategory* category : categories) log::detail::BindCategory(*category, this);
  return {};
}

void Logger::UnregisterCategories(std::span<const log::LogCategory* const> categories) {
  const std::lock_guard registration(registration_mutex_);
  std::vector<const log::LogCategory*> released;
  {
    std::lock_guard lock(mutex_);
    for (const log::LogCategory* category : categories) {
      // Only categories found in the list are unbound, so one this logger never registered is left
      // alone and a repeat in the span is released once.
      if (std::erase(categories_, category) != 0) released.push_back(category);
    }
  }
  // Unbound outside mutex_, as in RegisterCategories.
  for (const log::LogCategory* category : released) log::detail::UnbindCategory(*category, this);
}

// The caller must hold mutex_. Lookup goes by name, which lets a level be set before its category
// is registered.
log::Level Logger::MinimumLevelLocked(std::string_view name) const {
  const auto it = levels_.find(name);
  return it == levels_.end() ? default_level_ : it->second;
}

bool Logger::IsEnabled(const log::LogCategory& category, log::Level level) {
  std::lock_guard lock(mutex_);
  return level >= MinimumLevelLocked(category.name);
}

void Logger::Write(const log::LogCategory& category, log::Level level, std::string_view message) {
  std::lock_guard lock(mutex_);
  // Checked here as well, since a caller may skip IsEnabled or the level may change between the
  // two calls.
  if (level < MinimumLevelLocked(category.name)) {
    ++writes_below_level_;
    return;
  }
  // The record owns copies of both strings, so a sink may keep it after the caller's message is
  // gone.
  const LogRecord record{std::string(category.name), level, std::string(message)};
  for (const std::shared_ptr<LogSink>& sink : sinks_) sink->Write(record);
}

void Logger::SetLevel(std::string_view category, log::Level minimum) {
  std::lock_guard lock(mutex_);
  levels_.insert_or_assign(std::string(category), minimum);
}

void Logger::SetDefaultLevel(log::Level minimum) {
  std::lock_guard lock(mutex_);
  default_level_ = minimum;
}

bool Logger::IsRegistered(const log::LogCategory& category) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(categories_, &category) != categories_.end();
}

void Logger::AddSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Logger::RemoveSink(const LogSink* sink) {
  std::lock_guard lock(mutex_);
  // Matches by address and removes every entry for that sink, even if it was added twice; the sink
  // itself lives on while others share it.
  std::erase_if(sinks_, [sink](const std::shared_ptr<LogSink>& s) { return s.get() == sink; });
}

std::uint64_t Logger::WritesBelowLevel() const {
  std::lock_guard lock(mutex_);
  return writes_below_level_;
}

}  // namespace vek::hostsim
