#include "tools/vekhost/captures/capture_reader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>

#include "host/format.h"
#include "tools/vekhost/report/summary_doc.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kMissing = "NA";
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;     // read at a time
constexpr std::size_t kLongestRecord = std::size_t{16} << 20;  // its bytes, without the line end
// The buffer grows up to a longest record and its CRLF.
constexpr std::size_t kLargestBuffer = kLongestRecord + 2;
constexpr double kUsualQpcHz = 1e7;
// What a summary holds, the bound `compare` keeps every summary's numbers to: a frame time or a
// display interval of at most this many ms, as the float it is kept as; a frame's time of at most
// a thousandth of that in seconds (the bound of --from and --to).
constexpr double kLargestMs = report::kLargestNumber;
constexpr double kLargestSeconds = report::kLargestNumber / 1000.0;
constexpr std::size_t kGroupsComparedInTurn = 8;

// Splits a stream of CSV text into records, through a buffer it refills: fields separated by ',',
// records by LF or CRLF, a field in double quotes may hold separators, line breaks and doubled
// quotes (a quote inside a field opens or closes quoting there). Empty lines are skipped, and
// let go of as they are: only a record's own bytes count toward the longest it may be.
class RecordReader {
 public:
  explicit RecordReader(CaptureSource& source) : source_(source), buffer_(kBufferBytes) {}

  // The next record; false at the end. Its fields stay valid until the next call.
  Result<bool> Next() {
    for (;;) {
      switch (Scan()) {
        case Scanned::kRecord:
          return true;
        case Scanned::kEnd:
          return false;
        case Scanned::kTooLong:
          return std::unexpected(TooLong(record_line_));
        case Scanned::kNeedMore:
          break;
      }
      if (auto more = Fill(); !more) {
        return std::unexpected(more.error());
      }
    }
  }

  const std::vector<std::string_view>& fields() const { return fields_; }
  std::size_t line() const { return record_line_; }  // where the record starts, from 1
  std::size_t next_line() const { return line_; }    // where the next one would
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  enum class Scanned : std::uint8_t { kRecord, kEnd, kNeedMore, kTooLong };

  static Error TooLong(std::size_t line) {
    return Error{kRunnerErrorKind,
                 Format("line {}: a record longer than {} MiB, not a frame capture", line,
                        kLongestRecord >> 20)};
  }

  // Moves what is left to the front of the buffer (growing it when one record fills it) and reads
  // more.
  Result<> Fill() {
    const std::size_t left = end_ - pos_;
    if (left == buffer_.size()) {
      // The buffer holds one record from its start: when it is full, the record is longer.
      if (buffer_.size() >= kLargestBuffer) {
        return std::unexpected(TooLong(line_));
      }
      buffer_.resize(std::min(buffer_.size() * 2, kLargestBuffer));
    }
    std::memmove(buffer_.data(), buffer_.data() + pos_, left);
    pos_ = 0;
    end_ = left;
    auto got = source_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (!got) {
      return MakeError(kRunnerErrorKind, Format("line {}: reading failed after {} bytes: {}", line_,
                                                bytes_read_, got.error().message));
    }
    if (*got == 0) {
      eof_ = true;
    }
    bytes_read_ += *got;
    end_ += *got;
    return {};
  }

  // One record from pos_, committed only when it is whole in the buffer.
  Scanned Scan() {
    if (!mark_checked_) {
      // A UTF-8 byte order mark before the first record is not part of it.
      const std::string_view start(buffer_.data() + pos_, end_ - pos_);
      if (start.size() < kByteOrderMark.size() && !eof_ && kByteOrderMark.starts_with(start)) {
        return Scanned::kNeedMore;
      }
      if (start.starts_with(kByteOrderMark)) {
        pos_ += kByteOrderMark.size();
      }
      mark_checked_ = true;
    }
    const char* const begin = buffer_.data();
    const char* p = begin + pos_;
    const char* const end = begin + end_;
    std::size_t line = line_;
    // Empty lines.
    for (;;) {
      if (p == end) {
        pos_ = static_cast<std::size_t>(p - begin);
        line_ = line;
        return eof_ ? Scanned::kEnd : Scanned::kNeedMore;
      }
      if (*p == '\n') {
        ++p;
        ++line;
      } else if (*p == '\r' && (p + 1 == end ? !eof_ : p[1] == '\n')) {
        if (p + 1 == end) {
          pos_ = static_cast<std::size_t>(p - begin);
          line_ = line;
          return Scanned::kNeedMore;
        }
        p += 2;
        ++line;
      } else {
        break;
      }
    }
    // The empty lines are done with, whatever comes of the record.
    pos_ = static_cast<std::size_t>(p - begin);
    line_ = line;
    const char* const record_start = p;
    std::size_t line_end = 0;  // the bytes of the record's line end: 0 at the end of the text
    const std::size_t record_line = line;
    fields_.clear();
    std::size_t quoted = 0;  // fields unquoted into scratch_
    for (;;) {
      const char* const start = p;
      while (p != end && *p != ',' && *p != '\n' && *p != '\r' && *p != '"') {
        ++p;
      }
      if (p == end && !eof_) {
        return Scanned::kNeedMore;
      }
      bool record_ends = p == end;
      if (!record_ends && *p == ',') {
        fields_.emplace_back(start, p - start);
        ++p;
        continue;
      }
      if (!record_ends && *p == '\n') {
        record_ends = true;
        fields_.emplace_back(start, p - start);
        ++p;
        ++line;
        line_end = 1;
      } else if (!record_ends && *p == '\r' && p + 1 != end && p[1] == '\n') {
        record_ends = true;
        fields_.emplace_back(start, p - start);
        p += 2;
        ++line;
        line_end = 2;
      } else if (record_ends) {
        fields_.emplace_back(start, p - start);
      } else {
        // A quote, or a CR that ends no line (or may not, at the buffer's end): the slow way.
        if (*p == '\r' && p + 1 == end && !eof_) {
          return Scanned::kNeedMore;
        }
        if (quoted == scratch_.size()) {
          scratch_.emplace_back();
        }
        std::string& field = scratch_[quoted++];
        field.assign(start, p);
        bool in_quotes = false;
        for (;;) {
          if (p == end) {
            if (!eof_) {
              return Scanned::kNeedMore;
            }
            record_ends = true;
            break;
          }
          const char c = *p;
          if (in_quotes) {
            if (c == '"') {
              if (p + 1 == end && !eof_) {
                return Scanned::kNeedMore;
              }
              if (p + 1 != end && p[1] == '"') {
                field += '"';
                p += 2;
              } else {
                in_quotes = false;
                ++p;
              }
              continue;
            }
            line += c == '\n' ? 1 : 0;
            field += c;
            ++p;
            continue;
          }
          if (c == '"') {
            in_quotes = true;
            ++p;
          } else if (c == ',') {
            ++p;
            break;
          } else if (c == '\n') {
            ++p;
            ++line;
            record_ends = true;
            line_end = 1;
            break;
          } else if (c == '\r' && p + 1 == end && !eof_) {
            return Scanned::kNeedMore;
          } else if (c == '\r' && p + 1 != end && p[1] == '\n') {
            p += 2;
            ++line;
            record_ends = true;
            line_end = 2;
            break;
          } else {
            field += c;
            ++p;
          }
        }
        fields_.emplace_back(field);
      }
      if (record_ends) {
        break;
      }
    }
    record_line_ = record_line;
    if (static_cast<std::size_t>(p - record_start) - line_end > kLongestRecord) {
      return Scanned::kTooLong;
    }
    pos_ = static_cast<std::size_t>(p - begin);
    line_ = line;
    return Scanned::kRecord;
  }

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

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// What the reader needs of a layout: its columns by name.
struct LayoutColumns {
  CaptureLayout layout;
  const char* frame_time;
  const char* display_interval;
  const char* dropped_flag;     // a 0/1 column, or null
  const char* displayed_value;  // a column that is NA for a dropped frame, or null
};

constexpr LayoutColumns kLayouts[] = {
    {CaptureLayout::kPresentMon1, "msBetweenPresents", "msBetweenDisplayChange", "Dropped",
     nullptr},
    {CaptureLayout::kPresentMon2, "MsBetweenPresents", "MsBetweenDisplayChange", nullptr,
     "MsUntilDisplayed"},
    {CaptureLayout::kV2Metrics, "FrameTime", "DisplayedTime", nullptr, "DisplayedTime"},
};

// A time column and what its unit is.
enum class TimeUnit : std::uint8_t { kSeconds, kMilliseconds, kQpcTicks };
struct TimeColumn {
  const char* name;
  TimeUnit unit;
};
constexpr TimeColumn kPresentTimes[] = {{"TimeInSeconds", TimeUnit::kSeconds},
                                        {"TimeInMs", TimeUnit::kMilliseconds},
                                        {"TimeInQPC", TimeUnit::kQpcTicks}};
constexpr TimeColumn kCpuStartTimes[] = {{"CPUStartTime", TimeUnit::kSeconds},
                                         {"CPUStartQPC", TimeUnit::kQpcTicks}};

Error LineError(std::size_t line, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}: {}", line, message)};
}

// What is wrong with a column as a whole, found once every row is read.
Error ColumnError(std::string_view column, std::string_view message) {
  return Error{kRunnerErrorKind, Format("column {}: {}", column, message)};
}

Error ValueError(std::size_t line, std::string_view column, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}, column {}: {}", line, column, message)};
}

// A column of the header: its index and name.
struct Column {
  std::size_t index = 0;
  const char* name = nullptr;
};

// What the reader keeps per group besides its series, for times and the QPC rate.
struct GroupTimes {
  double previous_s = 0.0;  // the previous frame's time, without a time column
  // The previous row's time in the column's unit (NaN: NA or none yet) and its frame time.
  double previous_raw = NAN;
  double previous_frame_ms = NAN;
  // Over every two consecutive rows whose times and spanning frame time are known: the ticks
  // between them and the frame time that spans them, for the QPC rate.
  double span_ticks = 0.0;
  double span_ms = 0.0;
  bool any_missing = false;  // a row's time was NA
  // Frame generation: the frame times of generated frames since the application's last frame
  // (for a frame time that looks back), and the application's last frame (for one that looks
  // forward); SIZE_MAX: none yet.
  double generated_ms = 0.0;
  std::size_t last_application_frame = SIZE_MAX;
  std::size_t present_mode = SIZE_MAX;  // the index of the last row's present mode
};

// A FrameType of the application's own frame; any other names a driver's frame generation.
bool ApplicationFrameType(std::string_view type) {
  return type == "Application" || type == "NotSet" || type == "Unspecified" || type.empty() ||
         type == kMissing;
}

constexpr std::size_t kPresentModes = 256;  // kept apart per group; more count as the last

class CaptureParser {
 public:
  explicit CaptureParser(CaptureSource& source) : records_(source) {}

  Result<Capture> Parse() {
    try {
      return ParseAll();
    } catch (const std::bad_alloc&) {
      // Let go of what was read before saying so.
      const std::size_t rows = capture_.rows;
      capture_ = Capture{};
      return MakeError(kOutOfMemoryErrorKind,
                       Format("line {}: out of memory after {} frame rows ({} bytes of the "
                              "capture): the capture is too big for the memory there is",
                              records_.next_line(), rows, records_.bytes_read()));
    }
  }

 private:
  Result<Capture> ParseAll() {
    auto got = records_.Next();
    if (!got) {
      return std::unexpected(got.error());
    }
    if (!*got) {
      return std::unexpected(LineError(1, "the file is empty, not a frame capture"));
    }
    if (auto header = ReadHeader(); !header) {
      return std::unexpected(header.error());
    }
    for (;;) {
      got = records_.Next();
      if (!got) {
        return MakeError(kRunnerErrorKind, Format("{} ({} frame rows read before)",
                                                  got.error().message, capture_.rows));
      }
      if (!*got) {
        break;
      }
      if (auto row = ReadRow(); !row) {
        return std::unexpected(row.error());
      }
    }
    if (auto finished = FinishTimes(); !finished) {
      return std::unexpected(finished.error());
    }
    return std::move(capture_);
  }

  Result<> ReadHeader() {
    header_line_ = records_.line();
    const auto& fields = records_.fields();
    header_columns_ = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      columns_.emplace(std::string(Trimmed(fields[i])), i);
    }
    for (const LayoutColumns& candidate : kLayouts) {
      if (columns_.contains(candidate.frame_time)) {
        layout_ = &candidate;
        break;
      }
    }
    if (layout_ == nullptr) {
      return std::unexpected(
          LineError(header_line_,
                    "not a PresentMon capture: the header has no column msBetweenPresents (1.x), "
                    "MsBetweenPresents (2.x) or FrameTime (v2 metrics)"));
    }
    capture_.layout = layout_->layout;
    const auto need = [&](const char* name, Column& column) -> Result<> {
      const auto at = columns_.find(name);
      if (at == columns_.end()) {
        return std::unexpected(ValueError(
            header_line_, name,
            Format("missing, and a {} capture needs it", CaptureLayoutName(layout_->layout))));
      }
      column = Column{at->second, name};
      return {};
    };
    for (const auto& [name, column] : {std::pair{"Application", &application_},
                                       {"ProcessID", &process_id_},
                                       {"SwapChainAddress", &swap_chain_},
                                       {layout_->frame_time, &frame_time_},
                                       {layout_->display_interval, &display_interval_},
                                       {layout_->dropped_flag, &dropped_},
                                       {layout_->displayed_value, &displayed_}}) {
      if (name == nullptr) {
        continue;
      }
      if (auto found = need(name, *column); !found) {
        return found;
      }
    }
    has_dropped_ = layout_->dropped_flag != nullptr;
    has_displayed_ = layout_->displayed_value != nullptr;
    const auto pick_time = [&](std::span<const TimeColumn> candidates) {
      for (const TimeColumn& candidate : candidates) {
        if (const auto at = columns_.find(candidate.name); at != columns_.end()) {
          time_ = Column{at->second, candidate.name};
          time_unit_ = candidate.unit;
          return true;
        }
      }
      return false;
    };
    has_time_ = (layout_->layout == CaptureLayout::kV2Metrics && pick_time(kCpuStartTimes)) ||
                pick_time(kPresentTimes);
    if (const auto at = columns_.find("FrameType"); at != columns_.end()) {
      frame_type_ = Column{at->second, "FrameType"};
      has_frame_type_ = true;
    }
    if (const auto at = columns_.find("PresentMode"); at != columns_.end()) {
      present_mode_ = Column{at->second, "PresentMode"};
      has_present_mode_ = true;
    }
    if (const auto at = columns_.find("CutShort"); at != columns_.end()) {
      cut_short_ = Column{at->second, "CutShort"};
      has_cut_short_ = true;
    }
    return {};
  }

  std::string_view Text(const Column& column) const {
    return Trimmed(records_.fields()[column.index]);
  }

  // A finite number, or none for NA.
  Result<std::optional<double>> Number(const Column& column) const {
    const std::string_view text = Text(column);
    if (text == kMissing) {
      return std::optional<double>();
    }
    double value = 0.0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
      return std::unexpected(
          ValueError(records_.line(), column.name, Format("'{}' is not a number", text)));
    }
    return std::optional<double>(value);
  }

  // A frame time or a display interval in ms, or none for NA: a number the summary can hold as
  // the float it is kept as, neither beyond kLargestMs nor so small that the float loses it.
  Result<std::optional<double>> Measure(const Column& column) const {
    auto value = Number(column);
    if (!value || !value->has_value()) return value;
    const double ms = **value;
    const double kept = WidenFloat(static_cast<float>(ms));
    if (std::fabs(ms) > kLargestMs || std::fabs(kept) > kLargestMs) {
      return std::unexpected(ValueError(
          records_.line(), column.name,
          Format("'{}' is beyond the {:g} ms a summary holds", Text(column), kLargestMs)));
    }
    if (ms != 0.0 && std::fabs(kept) < FLT_MIN) {
      return std::unexpected(
          ValueError(records_.line(), column.name,
                     Format("'{}' is nearer 0 than the {:g} ms a summary holds, and is not 0",
                            Text(column), static_cast<double>(FLT_MIN))));
    }
    return value;
  }

  // A frame's time, in seconds, beyond what a summary holds.
  Error TimeBeyond(std::string_view column, std::string_view what) const {
    return ValueError(
        records_.line(), column,
        Format("{} is beyond the {:g} s a frame's time may be", what, kLargestSeconds));
  }

  Result<std::int64_t> Integer(const Column& column) const {
    const std::string_view text = Text(column);
    std::int64_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(
          ValueError(records_.line(), column.name, Format("'{}' is not a whole number", text)));
    }
    return value;
  }

  Result<bool> Flag(const Column& column) const {
    const std::string_view text = Text(column);
    if (text != "0" && text != "1") {
      return std::unexpected(
          ValueError(records_.line(), column.name, Format("'{}' is not 0 or 1", text)));
    }
    return text == "1";
  }

  Result<> ReadRow() {
    const auto& fields = records_.fields();
    if (fields.size() != header_columns_) {
      return std::unexpected(LineError(
          records_.line(),
          Format("{} fields, but the header has {} columns", fields.size(), header_columns_)));
    }
    ++capture_.rows;
    if (has_cut_short_) {
      auto cut = Flag(cut_short_);
      if (!cut) {
        return std::unexpected(cut.error());
      }
      if (*cut) {
        ++capture_.rows_left_out;
        return {};
      }
    }
    auto pid = Integer(process_id_);
    if (!pid) {
      return std::unexpected(pid.error());
    }
    auto frame_time = Measure(frame_time_);
    if (!frame_time) {
      return std::unexpected(frame_time.error());
    }
    bool dropped = false;
    if (has_dropped_) {
      auto flag = Flag(dropped_);
      if (!flag) {
        return std::unexpected(flag.error());
      }
      dropped = *flag;
    }
    if (has_displayed_) {
      auto shown = Number(displayed_);
      if (!shown) {
        return std::unexpected(shown.error());
      }
      dropped = !shown->has_value();
    }
    auto display = Measure(display_interval_);
    if (!display) {
      return std::unexpected(display.error());
    }
    std::optional<double> time;
    if (has_time_) {
      auto t = Number(time_);
      if (!t) {
        return std::unexpected(t.error());
      }
      time = *t;
    }

    const std::size_t g = GroupOf(Text(application_), *pid, Text(swap_chain_));
    FrameSeries& series = capture_.groups[g];
    GroupTimes& times = times_[g];
    FrameSample sample;
    sample.frame_time_ms = *frame_time;
    sample.dropped = dropped;
    sample.display_interval_ms = dropped ? std::nullopt : *display;
    if (!has_time_) {
      times.previous_s += frame_time->value_or(0.0) / 1000.0;
      if (std::fabs(times.previous_s) > kLargestSeconds) {
        return std::unexpected(
            TimeBeyond(frame_time_.name,
                       Format("the frame times add up to {:g} s here, which", times.previous_s)));
      }
      sample.time_s = times.previous_s;
    } else if (time) {
      // The frame time that spans the previous row's time and this one's: this row's where it
      // looks back to the previous present, the previous row's where it looks forward to the next
      // CPU start (v2 metrics).
      const double spanning = layout_->layout == CaptureLayout::kV2Metrics
                                  ? times.previous_frame_ms
                                  : frame_time->value_or(NAN);
      if (!std::isnan(times.previous_raw) && !std::isnan(spanning)) {
        times.span_ticks += *time - times.previous_raw;
        times.span_ms += spanning;
      }
      times.previous_raw = *time;
      if (time_unit_ == TimeUnit::kQpcTicks && std::isnan(first_tick_)) {
        first_tick_ = *time;
      }
      // Ticks count from the capture's first; their rate is known at the end.
      sample.time_s = time_unit_ == TimeUnit::kQpcTicks       ? *time - first_tick_
                      : time_unit_ == TimeUnit::kMilliseconds ? *time * 0.001
                                                              : *time;
      if (time_unit_ != TimeUnit::kQpcTicks && std::fabs(sample.time_s) > kLargestSeconds) {
        return std::unexpected(TimeBeyond(time_.name, Format("'{}'", Text(time_))));
      }
    } else {
      sample.time_s = NAN;  // set at the end from the previous frame's
      times.any_missing = true;
      times.previous_raw = NAN;
    }
    times.previous_frame_ms = frame_time->value_or(NAN);
    if (has_frame_type_) {
      sample.generated = !ApplicationFrameType(Text(frame_type_));
      SpanGeneratedFrames(series, times, sample);
    }
    if (has_present_mode_) {
      sample.present_mode = PresentModeOf(series, times, Text(present_mode_));
    }
    series.Add(sample);
    return {};
  }

  // A generated frame has no frame time of its own: the application's frame that spans it takes
  // it, the next one where a frame time looks back to the previous present, the last one where it
  // looks forward to the next CPU start.
  void SpanGeneratedFrames(FrameSeries& series, GroupTimes& times, FrameSample& sample) {
    const bool forward = layout_->layout == CaptureLayout::kV2Metrics;
    if (sample.generated) {
      if (sample.frame_time_ms) {
        if (!forward) {
          times.generated_ms += *sample.frame_time_ms;
        } else if (times.last_application_frame != SIZE_MAX) {
          float& spanning = series.frames.frame_time_ms[times.last_application_frame];
          if (!std::isnan(spanning)) {
            spanning = static_cast<float>(WidenFloat(spanning) + *sample.frame_time_ms);
            series.frame_time_sum_ms += *sample.frame_time_ms;
          }
        }
      }
      sample.frame_time_ms.reset();
      return;
    }
    if (!forward && sample.frame_time_ms) {
      *sample.frame_time_ms += times.generated_ms;
    }
    times.generated_ms = 0.0;
    times.last_application_frame = series.size();
  }

  std::uint8_t PresentModeOf(FrameSeries& series, GroupTimes& times, std::string_view mode) {
    std::vector<std::string>& modes = series.present_modes;
    if (times.present_mode == SIZE_MAX || modes[times.present_mode] != mode) {
      const auto at = std::find(modes.begin(), modes.end(), mode);
      if (at != modes.end()) {
        times.present_mode = static_cast<std::size_t>(at - modes.begin());
      } else if (modes.size() < kPresentModes) {
        times.present_mode = modes.size();
        modes.emplace_back(mode);
      } else {
        times.present_mode = kPresentModes - 1;
      }
    }
    return static_cast<std::uint8_t>(times.present_mode);
  }

  // The group of a row, added when it is new.
  std::size_t GroupOf(std::string_view application, std::int64_t pid, std::string_view swap_chain) {
    // The key: the application's length, the application, the process, the swap chain.
    key_.clear();
    const auto length = static_cast<std::uint32_t>(application.size());
    key_.append(reinterpret_cast<const char*>(&length), sizeof length);
    key_.append(application);
    key_.append(reinterpret_cast<const char*>(&pid), sizeof pid);
    key_.append(swap_chain);
    // A few groups are compared in turn, more are looked up by hash.
    if (group_keys_.size() <= kGroupsComparedInTurn) {
      for (std::size_t g = 0; g < group_keys_.size(); ++g) {
        if (group_keys_[g] == key_) {
          return g;
        }
      }
    } else if (const auto at = group_of_.find(key_); at != group_of_.end()) {
      return at->second;
    }
    const std::size_t g = capture_.groups.size();
    FrameSeries series;
    series.application = std::string(application);
    series.process_id = pid;
    series.swap_chain = std::string(swap_chain);
    series.frame_type = has_frame_type_;
    series.frame_time_kind = layout_->layout == CaptureLayout::kV2Metrics
                                 ? FrameTimeKind::kBetweenCpuStarts
                                 : FrameTimeKind::kBetweenPresents;
    capture_.groups.push_back(std::move(series));
    times_.emplace_back();
    group_keys_.push_back(key_);
    group_of_.emplace(key_, g);
    return g;
  }

  // QPC ticks to seconds, at the rate the capture's frame times give them; NA times from the
  // previous frame's. Refuses, naming the time column, ticks whose span or rate a number cannot
  // hold and times beyond what a summary holds.
  Result<> FinishTimes() {
    if (has_time_ && time_unit_ == TimeUnit::kQpcTicks) {
      double ticks = 0.0, ms = 0.0;
      for (const GroupTimes& t : times_) {
        ticks += t.span_ticks;
        ms += t.span_ms;
      }
      if (!std::isfinite(ticks)) {
        return std::unexpected(ColumnError(time_.name, "its ticks span more than a number holds"));
      }
      double hz = ticks > 0.0 && ms > 0.0 ? ticks / (ms / 1000.0) : kUsualQpcHz;
      if (!std::isnormal(hz)) {
        return std::unexpected(ColumnError(
            time_.name,
            Format("the tick rate {}: {:g} ticks over {:g} ms of frame times give {:g} Hz",
                   std::isinf(hz) ? "overflows" : "underflows, and gives no time", ticks, ms, hz)));
      }
      if (std::abs(hz / kUsualQpcHz - 1.0) < 1e-3) {
        hz = kUsualQpcHz;
      }
      for (FrameSeries& series : capture_.groups) {
        for (double& t : series.frames.time_s) {
          t /= hz;
          if (std::fabs(t) > kLargestSeconds) {
            return std::unexpected(ColumnError(
                time_.name,
                Format("at {:g} Hz, a tick gives a frame's time of {:g} s, beyond the {:g} s a "
                       "frame's time may be",
                       hz, t, kLargestSeconds)));
          }
        }
      }
    }
    for (std::size_t g = 0; g < capture_.groups.size(); ++g) {
      if (!times_[g].any_missing) {
        continue;
      }
      FrameColumns& c = capture_.groups[g].frames;
      double previous = 0.0;
      for (std::size_t i = 0; i < c.time_s.size(); ++i) {
        if (std::isnan(c.time_s[i])) {
          const float ms = c.frame_time_ms[i];
          c.time_s[i] = previous + (std::isnan(ms) ? 0.0 : WidenFloat(ms) / 1000.0);
          if (std::fabs(c.time_s[i]) > kLargestSeconds) {
            return std::unexpected(ColumnError(
                time_.name,
                Format("a frame's time of NA, from the previous frame's and its frame time, is "
                       "{:g} s, beyond the {:g} s a frame's time may be",
                       c.time_s[i], kLargestSeconds)));
          }
        }
        previous = c.time_s[i];
      }
    }
    return {};
  }

  // Heterogeneous lookup of the group keys, without a string made per row.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };

  RecordReader records_;
  Capture capture_;
  std::size_t header_line_ = 1;
  std::size_t header_columns_ = 0;
  std::map<std::string, std::size_t, std::less<>> columns_;
  const LayoutColumns* layout_ = nullptr;
  Column application_, process_id_, swap_chain_, frame_time_, display_interval_, dropped_,
      displayed_, time_, cut_short_, frame_type_, present_mode_;
  bool has_dropped_ = false, has_displayed_ = false, has_time_ = false, has_cut_short_ = false,
       has_frame_type_ = false, has_present_mode_ = false;
  TimeUnit time_unit_ = TimeUnit::kSeconds;
  double first_tick_ = NAN;
  std::vector<GroupTimes> times_;  // one per group
  std::string key_;                // the current row's group key
  std::vector<std::string> group_keys_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> group_of_;
};

class TextSource : public CaptureSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  Result<std::size_t> Read(char* to, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size());
    std::memcpy(to, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

class FileSource : public CaptureSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  Result<std::size_t> Read(char* to, std::size_t size) override {
    errno = 0;
    const std::size_t n = std::fread(to, 1, size, file_);
    if (n == 0 && std::ferror(file_)) {
      return MakeError(kRunnerErrorKind, errno != 0 ? std::strerror(errno) : "a read error");
    }
    return n;
  }

 private:
  std::FILE* const file_;
};

}  // namespace

std::string_view CaptureLayoutName(CaptureLayout layout) {
  switch (layout) {
    case CaptureLayout::kPresentMon1:
      return "PresentMon 1.x";
    case CaptureLayout::kPresentMon2:
      return "PresentMon 2.x";
    case CaptureLayout::kV2Metrics:
      return "PresentMon v2 metrics";
  }
  return "unknown";
}

Result<Capture> ReadCapture(CaptureSource& source) { return CaptureParser(source).Parse(); }

Result<Capture> ParseCapture(std::string_view text) {
  TextSource source(text);
  return ReadCapture(source);
}

Result<Capture> ReadCaptureFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return MakeError(kRunnerErrorKind, Format("cannot read the capture '{}'", path));
  }
  FileSource source(file);
  auto capture = ReadCapture(source);
  if (!capture) {
    return MakeError(capture.error().kind, Format("{}: {}", path, capture.error().message));
  }
  return capture;
}

}  // namespace vek::vekhost
