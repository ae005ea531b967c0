/*
 * Turns CSV text into one series of frames per application, process and swap chain.
 * ReadCaptureFile loads the whole file and hands it to ParseCapture, which splits it into records,
 * picks the layout from the header, checks that the needed columns exist and then walks the rows
 * once. RowReader converts the fields of one row and relies on the header and field count checks
 * having passed. The first bad value that is read ends the parse with an error, so a caller never
 * gets a partial capture.
 */
#include "tools/vekhost/capture_reader.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "host/format.h"
#include "tools/vekhost/records.h"

namespace vek::vekhost {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kMissing = "NA";

struct Record {
  std::size_t line = 0;  // where the record starts, from 1
  std::vector<std::string> fields;
};

// Splits CSV text into records: fields separated by ',', records by LF or CRLF, a field in double
// quotes may hold separators, line breaks and doubled quotes. Empty lines are skipped.
std::vector<Record> SplitRecords(std::string_view text) {
  std::vector<Record> records;
  Record current;
  std::string field;
  bool in_quotes = false;
  bool any = false;  // the current record has a character
  std::size_t line = 1;
  current.line = 1;
  // A line without characters leaves any false and adds no record. Clearing field after the move
  // puts the moved-from string back into a known state.
  auto end_record = [&] {
    if (any) {
      current.fields.push_back(std::move(field));
      records.push_back(std::move(current));
    }
    current = Record{};
    field.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        // Looks one character ahead: "a""b" yields a"b, and the second quote of the pair is
        // skipped so that it cannot close the field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        line += c == '\n' ? 1 : 0;
        field += c;
      }
      continue;
    }
    // Skipped before any is set, so an empty line ending in CRLF still counts as empty. A CR
    // without an LF after it stays in the field.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;  // the CR of a CRLF
    }
    if (c == '\n') {
      end_record();
      ++line;
      current.line = line;
      continue;
    }
    if (!any) {
      current.line = line;
    }
    any = true;
    if (c == '"') {
      in_quotes = true;
    } else if (c == ',') {
      current.fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // Stores a last line that has no line break; after a final line break it adds nothing.
  end_record();
  return records;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// What the reader needs of a layout: its columns by name.
struct LayoutColumns {
  CaptureLayout layout;
  const char* frame_time;
  const char* display_interval;
  const char* dropped_flag;     // a 0/1 column, or null
  const char* displayed_value;  // a column that is NA for a dropped frame, or null
};

// Names are compared with their case, so the leading m or M alone separates 1.x from 2.x. Each
// entry has either a dropped flag or a displayed value, not both. In v2 metrics DisplayedTime
// serves as the interval and also marks dropped frames.
constexpr LayoutColumns kLayouts[] = {
    {CaptureLayout::kPresentMon1, "msBetweenPresents", "msBetweenDisplayChange", "Dropped",
     nullptr},
    {CaptureLayout::kPresentMon2, "MsBetweenPresents", "MsBetweenDisplayChange", nullptr,
     "MsUntilDisplayed"},
    {CaptureLayout::kV2Metrics, "FrameTime", "DisplayedTime", nullptr, "DisplayedTime"},
};

Error LineError(std::size_t line, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}: {}", line, message)};
}

Error ValueError(std::size_t line, std::string_view column, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}, column {}: {}", line, column, message)};
}

// Keeps references only, so the record and the column map must outlive the reader.
class RowReader {
 public:
  RowReader(const Record& record, const std::map<std::string, std::size_t, std::less<>>& columns)
      : record_(record), columns_(columns) {}

  // The column must be in the map and the record must be as long as the header; neither is tested
  // here. The returned view points into the record.
  std::string_view Text(std::string_view column) const {
    return Trimmed(record_.fields[columns_.find(column)->second]);
  }

  // A finite number, or none for NA.
  Result<std::optional<double>> Number(std::string_view column) const {
    const std::string_view text = Text(column);
    if (text == kMissing) {
      return std::optional<double>();
    }
    double value = 0.0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the test of end refuses "12ms". It
    // also accepts "inf" and "nan", which isfinite refuses. An empty field is an error too, unlike
    // NA.
    if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
      return std::unexpected(
          ValueError(record_.line, column, Format("'{}' is not a number", text)));
    }
    return std::optional<double>(value);
  }

  // NA has no special meaning here and is refused like other text, as is a number that does not
  // fit 64 bits.
  Result<std::int64_t> Integer(std::string_view column) const {
    const std::string_view text = Text(column);
    std::int64_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(
          ValueError(record_.line, column, Format("'{}' is not a whole number", text)));
    }
    return value;
  }

  Result<bool> Flag(std::string_view column) const {
    const std::string_view text = Text(column);
    if (text != "0" && text != "1") {
      return std::unexpected(ValueError(record_.line, column, Format("'{}' is not 0 or 1", text)));
    }
    return text == "1";
  }

 private:
  const Record& record_;
  const std::map<std::string, std::size_t, std::less<>>& columns_;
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

Result<Capture> ParseCapture(std::string_view text) {
  // Left in place, the mark would become part of the first column's name, and the lookup of that
  // column would fail.
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  const std::vector<Record> records = SplitRecords(text);
  if (records.empty()) {
    return std::unexpected(LineError(1, "the file is empty, not a frame capture"));
  }
  const Record& header = records.front();
  std::map<std::string, std::size_t, std::less<>> columns;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    // When two columns have the same name, emplace keeps the first.
    columns.emplace(std::string(Trimmed(header.fields[i])), i);
  }
  const LayoutColumns* layout = nullptr;
  for (const LayoutColumns& candidate : kLayouts) {
    if (columns.contains(candidate.frame_time)) {
      layout = &candidate;
      break;
    }
  }
  if (layout == nullptr) {
    return std::unexpected(
        LineError(header.line,
                  "not a PresentMon capture: the header has no column msBetweenPresents (1.x), "
                  "MsBetweenPresents (2.x) or FrameTime (v2 metrics)"));
  }
  std::vector<const char*> needed = {"Application", "ProcessID", "SwapChainAddress",
                                     layout->frame_time, layout->display_interval};
  if (layout->dropped_flag != nullptr) {
    needed.push_back(layout->dropped_flag);
  }
  if (layout->displayed_value != nullptr) {
    needed.push_back(layout->displayed_value);
  }
  // Done once for the header, so that the rows can be read without testing each lookup. The time
  // columns and CutShort are optional and are looked up separately.
  for (const char* name : needed) {
    if (!columns.contains(name)) {
      return std::unexpected(ValueError(
          header.line, name,
          Format("missing, and a {} capture needs it", CaptureLayoutName(layout->layout))));
    }
  }
  std::string_view time_column;  // empty: none
  double time_scale = 1.0;       // to seconds
  if (columns.contains("TimeInSeconds")) {
    time_column = "TimeInSeconds";
  } else if (columns.contains("TimeInMs")) {
    time_column = "TimeInMs";
    time_scale = 0.001;
  }
  const bool has_cut_short = columns.contains("CutShort");

  Capture capture;
  capture.layout = layout->layout;
  // Maps a group's key to its index in capture.groups; elapsed_s uses the same index, so both
  // vectors must grow together.
  std::map<std::tuple<std::string, std::int64_t, std::string>, std::size_t> group_of;
  std::vector<double> elapsed_s;  // per group: the sum of its frame times, for captures without
                                  // a time column
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    // Must come before any field is read, because RowReader indexes the record by header position.
    if (record.fields.size() != header.fields.size()) {
      return std::unexpected(
          LineError(record.line, Format("{} fields, but the header has {} columns",
                                        record.fields.size(), header.fields.size())));
    }
    const RowReader row(record, columns);
    ++capture.rows;
    if (has_cut_short) {
      auto cut = row.Flag("CutShort");
      if (!cut) {
        return std::unexpected(cut.error());
      }
      // Leaves before the other values are read, so a row cut short may hold bad numbers, starts
      // no group and adds nothing to the elapsed time.
      if (*cut) {
        ++capture.rows_left_out;
        continue;
      }
    }
    auto pid = row.Integer("ProcessID");
    if (!pid) {
      return std::unexpected(pid.error());
    }
    auto frame_time = row.Number(layout->frame_time);
    if (!frame_time) {
      return std::unexpected(frame_time.error());
    }
    bool dropped = false;
    if (layout->dropped_flag != nullptr) {
      auto flag = row.Flag(layout->dropped_flag);
      if (!flag) {
        return std::unexpected(flag.error());
      }
      dropped = *flag;
    }
    if (layout->displayed_value != nullptr) {
      auto shown = row.Number(layout->displayed_value);
      if (!shown) {
        return std::unexpected(shown.error());
      }
      // The outer test is for a failed read, this one for NA: a value that is present means the
      // frame was shown.
      dropped = !shown->has_value();
    }
    auto display = row.Number(layout->display_interval);
    if (!display) {
      return std::unexpected(display.error());
    }
    std::optional<double> time;
    if (!time_column.empty()) {
      auto t = row.Number(time_column);
      if (!t) {
        return std::unexpected(t.error());
      }
      // A time of NA is no error; the frame then falls back to the elapsed sum. With TimeInMs,
      // 2500 becomes 2.5 s.
      if (*t) {
        time = **t * time_scale;
      }
    }

    auto key = std::make_tuple(std::string(row.Text("Application")), *pid,
                               std::string(row.Text("SwapChainAddress")));
    // The size before the push is the index a new group will get; for a known key it is ignored
    // and the stored index is used.
    auto [at, added] = group_of.try_emplace(key, capture.groups.size());
    if (added) {
      FrameSeries series;
      series.application = std::get<0>(key);
      series.process_id = *pid;
      series.swap_chain = std::get<2>(key);
      capture.groups.push_back(std::move(series));
      elapsed_s.push_back(0.0);
    }
    // Taken after the push_back above, which may move the vector's elements.
    FrameSeries& series = capture.groups[at->second];
    double& elapsed = elapsed_s[at->second];
    // Includes the current frame, and NA adds nothing: frame times of 16, NA and 17 ms give 0.016,
    // 0.016 and 0.033 s.
    elapsed += frame_time->value_or(0.0) / 1000.0;
    FrameSample sample;
    sample.time_s = time.value_or(elapsed);
    sample.frame_time_ms = *frame_time;
    sample.dropped = dropped;
    // A dropped frame gets no interval even when its row holds a number, which keeps that number
    // out of the display statistics.
    sample.display_interval_ms = dropped ? std::nullopt : *display;
    series.Add(sample);
  }
  return capture;
}

Result<Capture> ReadCaptureFile(const std::string& path) {
  // Binary mode passes line ends on unchanged; SplitRecords handles CRLF itself.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return MakeError(kRunnerErrorKind, Format("cannot read the capture '{}'", path));
  }
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    return MakeError(kRunnerErrorKind, Format("reading the capture '{}' failed", path));
  }
  auto capture = ParseCapture(text.str());
  if (!capture) {
    return MakeError(kRunnerErrorKind, Format("{}: {}", path, capture.error().message));
  }
  return capture;
}

}  // namespace vek::vekhost
