/*
 * Writes whole lines and the status line to one stream, under a mutex so that threads do not mix
 * their output. On a terminal status_ remembers the line showing, which Line wipes and draws
 * again; elsewhere it stays empty and Line just appends.
 */
#include "tools/vekhost/shared/console.h"

#include "host/format.h"

namespace vek::vekhost {
namespace {

// Carriage return, then erase to the end of the line: the terminal's cursor back to column 0 over
// an empty line.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Console::Console(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

// The caller must already hold mutex_, which cannot be locked twice by one thread.
void Console::WriteLocked(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

void Console::Line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!status_.empty()) {
    WriteLocked(kClearLine);
  }
  WriteLocked(line);
  WriteLocked("\n");
  if (!status_.empty()) {
    WriteLocked(status_);
  }
  std::fflush(out_);
}

void Console::Status(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (terminal_) {
    WriteLocked(kClearLine);
    WriteLocked(line);
    status_ = line;
  } else {
    WriteLocked(line);
    WriteLocked("\n");
  }
  // A terminal's status has no line end, so without the flush it could sit in the buffer unseen.
  std::fflush(out_);
}

void Console::EndStatus() {
  std::lock_guard lock(mutex_);
  if (!status_.empty()) {
    WriteLocked("\n");
    status_.clear();
  }
  std::fflush(out_);
}

void ConsoleLogSink::Write(const hostsim::LogRecord& record) {
  console_.Line(
      Format("{}: {}: {}", record.category, hostsim::LevelName(record.level), record.text));
}

}  // namespace vek::vekhost
