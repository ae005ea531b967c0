// The columns of a frame capture, as its header names them for its layout, and the values of a
// row read from them: numbers, NA, whole numbers and 0/1 flags, each refused with its line and
// column when it is not one a summary can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "tools/vekhost/captures/capture_reader.h"
#include "tools/vekhost/captures/csv_records.h"
#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost {

// A value the capture does not have.
inline constexpr std::string_view kMissing = "NA";
// What a summary holds, the bound `compare` keeps every summary's numbers to: a frame's time of
// at most this many seconds (the bound of --from and --to).
inline constexpr double kLargestSeconds = report::kLargestNumber / 1000.0;

// The text of a field without the blanks around it.
inline std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// "line 7: the message".
Error LineError(std::size_t line, std::string_view message);

// "column TimeInQPC: the message": what is wrong with a column as a whole, found once every row is
// read.
Error ColumnError(std::string_view column, std::string_view message);

// "line 7, column msBetweenPresents: the message".
Error ValueError(std::size_t line, std::string_view column, std::string_view message);

// A column of the header: its index and name.
struct Column {
  std::size_t index = 0;
  const char* name = nullptr;
};

// A time column and what its unit is.
enum class TimeUnit : std::uint8_t { kSeconds, kMilliseconds, kQpcTicks };

// What the header gives: the layout and where each column it reads is.
struct CaptureHeader {
  CaptureLayout layout = CaptureLayout::kPresentMon1;
  std::size_t line = 1;     // the header's line
  std::size_t columns = 0;  // its columns: every row has as many fields
  Column application, process_id, swap_chain, frame_time, display_interval;
  Column dropped, displayed;  // the layout's dropped frame, a 0/1 flag or a value NA
  Column time, cut_short, frame_type, present_mode;  // where the capture has them
  bool has_dropped = false, has_displayed = false, has_time = false, has_cut_short = false,
       has_frame_type = false, has_present_mode = false;
  TimeUnit time_unit = TimeUnit::kSeconds;
};

// The layout and columns of a header; refuses one of no known layout, naming the columns it looks
// for, and one that misses a column its layout needs.
Result<CaptureHeader> ReadCaptureHeader(const std::vector<std::string_view>& fields,
                                        std::size_t line);

// The values of the record `records` holds, by column.
class RowValues {
 public:
  explicit RowValues(const RecordReader& records) : records_(records) {}

  std::string_view Text(const Column& column) const {
    return Trimmed(records_.fields()[column.index]);
  }
  // A finite number, or none for NA.
  Result<std::optional<double>> Number(const Column& column) const;
  // A frame time or a display interval in ms, or none for NA: a number the summary can hold as
  // the float it is kept as, neither beyond what it holds nor so small that the float loses it.
  Result<std::optional<double>> Measure(const Column& column) const;
  Result<std::int64_t> Integer(const Column& column) const;
  Result<bool> Flag(const Column& column) const;
  // A frame's time, in seconds, beyond what a summary holds.
  Error TimeBeyond(std::string_view column, std::string_view what) const;

 private:
  const RecordReader& records_;
};

}  // namespace vek::vekhost
