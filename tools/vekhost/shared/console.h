// The runner's output: whole lines, and one status line that a terminal shows rewritten in place.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "hostsim/logger.h"

namespace vek::vekhost {

class Console {
 public:
  // `terminal`: `out` is a terminal, where the status line is rewritten in place with '\r';
  // elsewhere each status is a line of its own.
  Console(std::FILE* out, bool terminal);

  // [any thread] One whole line (without '\n'). On a terminal a status line that is showing is
  // cleared first and drawn again below the line.
  void Line(std::string_view line);
  // [control thread] Shows `line` as the status line.
  void Status(std::string_view line);
  // [control thread] Leaves the status line that is showing as an ordinary line.
  void EndStatus();

 private:
  void WriteLocked(std::string_view text);

  std::FILE* const out_;
  const bool terminal_;
  std::mutex mutex_;
  std::string status_;  // guarded by mutex_; the status line showing on a terminal, or empty
};

// Hands the host logger's messages to the console as "gpu: info: text".
class ConsoleLogSink : public hostsim::LogSink {
 public:
  explicit ConsoleLogSink(Console& console) : console_(console) {}
  // [any thread, under the logger's lock]
  void Write(const hostsim::LogRecord& record) override;

 private:
  Console& console_;
};

}  // namespace vek::vekhost
