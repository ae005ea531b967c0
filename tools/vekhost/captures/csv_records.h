// CSV records from a stream of bytes, for the capture reader: read once, through a buffer it
// refills, so that a capture of any size is read in the memory of its longest record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "tools/vekhost/captures/capture_reader.h"

namespace vek::vekhost {

// The most a record may hold, its line end not counted.
inline constexpr std::size_t kLongestRecord = std::size_t{16} << 20;

// Splits a stream of CSV text into records, through a buffer it refills: fields separated by ',',
// records by LF or CRLF, a field in double quotes may hold separators, line breaks and doubled
// quotes (a quote inside a field opens or closes quoting there). Empty lines are skipped, and
// let go of as they are: only a record's own bytes count toward the longest it may be.
class RecordReader {
 public:
  explicit RecordReader(CaptureSource& source);

  // The next record; false at the end. Its fields stay valid until the next call.
  Result<bool> Next();

  const std::vector<std::string_view>& fields() const { return fields_; }
  std::size_t line() const { return record_line_; }  // where the record starts, from 1
  std::size_t next_line() const { return line_; }    // where the next one would
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  enum class Scanned : std::uint8_t { kRecord, kEnd, kNeedMore, kTooLong };

  static Error TooLong(std::size_t line);
  // Moves what is left to the front of the buffer (growing it when one record fills it) and reads
  // more.
  Result<> Fill();
  // One record from pos_, committed only when it is whole in the buffer.
  Scanned Scan();

  CaptureSource& source_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;  // the first byte not yet split
  std::size_t end_ = 0;  // the end of what was read
  bool eof_ = false;
  bool mark_checked_ = false;
  std::uint64_t bytes_read_ = 0;
  std::size_t line_ = 1;  // the line at pos_
  std::size_t record_line_ = 1;
  std::vector<std::string_view> fields_;
  std::deque<std::string> scratch_;  // unquoted fields; a deque keeps them in place as it grows
};

}  // namespace vek::vekhost
