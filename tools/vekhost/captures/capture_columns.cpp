/*
 * Matches a capture's header against the known PresentMon layouts and turns the text of a row's
 * fields into checked values. ReadCaptureHeader runs once, on the first record, and fixes the
 * layout and the index of each column; RowValues then reads later records through those indices.
 * Nothing is thrown for bad input: each refusal is an Error of kRunnerErrorKind whose message
 * carries the line, and the column where one is to blame. RowValues takes its line number from the
 * RecordReader it refers to, so its errors must be made before the next record is read.
 */
#include "tools/vekhost/captures/capture_columns.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "host/format.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

// A frame time or a display interval of at most this many ms, as the float it is kept as.
constexpr double kLargestMs = report::kLargestNumber;

// What the reader needs of a layout: its columns by name.
struct LayoutColumns {
  CaptureLayout layout;
  const char* frame_time;
  const char* display_interval;
  const char* dropped_flag;     // a 0/1 column, or null
  const char* displayed_value;  // a column that is NA for a dropped frame, or null
};

// The order matters, as the first layout whose frame time column is in the header wins. The names
// differ by case alone between 1.x and 2.x, so the match must stay case-sensitive. For v2 metrics
// DisplayedTime serves twice: its number is the display interval, and NA in it marks a dropped
// frame.
constexpr LayoutColumns kLayouts[] = {
    {CaptureLayout::kPresentMon1, "msBetweenPresents", "msBetweenDisplayChange", "Dropped",
     nullptr},
    {CaptureLayout::kPresentMon2, "MsBetweenPresents", "MsBetweenDisplayChange", nullptr,
     "MsUntilDisplayed"},
    {CaptureLayout::kV2Metrics, "FrameTime", "DisplayedTime", nullptr, "DisplayedTime"},
};

struct TimeColumn {
  const char* name;
  TimeUnit unit;
};
// In order of preference: a header with both TimeInSeconds and TimeInQPC is read by TimeInSeconds.
constexpr TimeColumn kPresentTimes[] = {{"TimeInSeconds", TimeUnit::kSeconds},
                                        {"TimeInMs", TimeUnit::kMilliseconds},
                                        {"TimeInQPC", TimeUnit::kQpcTicks}};
constexpr TimeColumn kCpuStartTimes[] = {{"CPUStartTime", TimeUnit::kSeconds},
                                         {"CPUStartQPC", TimeUnit::kQpcTicks}};

}  // namespace

Error LineError(std::size_t line, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}: {}", line, message)};
}

Error ColumnError(std::string_view column, std::string_view message) {
  return Error{kRunnerErrorKind, Format("column {}: {}", column, message)};
}

Error ValueError(std::size_t line, std::string_view column, std::string_view message) {
  return Error{kRunnerErrorKind, Format("line {}, column {}: {}", line, column, message)};
}

// Columns the layout needs are an error when missing; time, frame type, present mode and cut-short
// columns only leave their has_ flag false.
Result<CaptureHeader> ReadCaptureHeader(const std::vector<std::string_view>& fields,
                                        std::size_t line) {
  CaptureHeader header;
  header.line = line;
  std::map<std::string, std::size_t, std::less<>> columns;
  const LayoutColumns* layout = nullptr;
  // ReadRow holds every row to this count, which keeps the column indices below within the row's
  // fields.
  header.columns = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // emplace keeps the first of two columns with the same name; a later duplicate is ignored.
    columns.emplace(std::string(Trimmed(fields[i])), i);
  }
  for (const LayoutColumns& candidate : kLayouts) {
    if (columns.contains(candidate.frame_time)) {
      layout = &candidate;
      break;
    }
  }
  if (layout == nullptr) {
    return std::unexpected(
        LineError(line,
                  "not a PresentMon capture: the header has no column msBetweenPresents (1.x), "
                  "MsBetweenPresents (2.x) or FrameTime (v2 metrics)"));
  }
  header.layout = layout->layout;
  const auto need = [&](const char* name, Column& column) -> Result<> {
    const auto at = columns.find(name);
    if (at == columns.end()) {
      return std::unexpected(ValueError(
          line, name,
          Format("missing, and a {} capture needs it", CaptureLayoutName(layout->layout))));
    }
    // The name is a string literal from the tables or calls here, so the pointer outlives the
    // header's record.
    column = Column{at->second, name};
    return {};
  };
  for (const auto& [name, column] : {std::pair{"Application", &header.application},
                                     {"ProcessID", &header.process_id},
                                     {"SwapChainAddress", &header.swap_chain},
                                     {layout->frame_time, &header.frame_time},
                                     {layout->display_interval, &header.display_interval},
                                     {layout->dropped_flag, &header.dropped},
                                     {layout->displayed_value, &header.displayed}}) {
    // A null name means the layout has no such column: 1.x has no displayed value, the others no
    // dropped flag.
    if (name == nullptr) {
      continue;
    }
    if (auto found = need(name, *column); !found) {
      return std::unexpected(found.error());
    }
  }
  header.has_dropped = layout->dropped_flag != nullptr;
  header.has_displayed = layout->displayed_value != nullptr;
  const auto pick_time = [&](std::span<const TimeColumn> candidates) {
    for (const TimeColumn& candidate : candidates) {
      if (const auto at = columns.find(candidate.name); at != columns.end()) {
        header.time = Column{at->second, candidate.name};
        header.time_unit = candidate.unit;
        return true;
      }
    }
    return false;
  };
  // A v2 metrics capture falls back to the present times when it has no CPU start column. With
  // CPUStartQPC and TimeInSeconds both there, CPUStartQPC is taken.
  header.has_time = (layout->layout == CaptureLayout::kV2Metrics && pick_time(kCpuStartTimes)) ||
                    pick_time(kPresentTimes);
  if (const auto at = columns.find("FrameType"); at != columns.end()) {
    header.frame_type = Column{at->second, "FrameType"};
    header.has_frame_type = true;
  }
  if (const auto at = columns.find("PresentMode"); at != columns.end()) {
    header.present_mode = Column{at->second, "PresentMode"};
    header.has_present_mode = true;
  }
  if (const auto at = columns.find("CutShort"); at != columns.end()) {
    header.cut_short = Column{at->second, "CutShort"};
    header.has_cut_short = true;
  }
  return header;
}

Result<std::optional<double>> RowValues::Number(const Column& column) const {
  const std::string_view text = Text(column);
  if (text == kMissing) {
    return std::optional<double>();
  }
  double value = 0.0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so '1.5x' leaves end short of the
  // text and is refused. It also accepts 'inf' and 'nan', which the isfinite test turns away. An
  // empty field fails to parse.
  if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::unexpected(
        ValueError(records_.line(), column.name, Format("'{}' is not a number", text)));
  }
  return std::optional<double>(value);
}

// The float is made only to test the value; what is returned is the double as parsed, or none for
// NA. Negative values pass, as the bounds are on the magnitude.
Result<std::optional<double>> RowValues::Measure(const Column& column) const {
  auto value = Number(column);
  if (!value || !value->has_value()) return value;
  const double ms = **value;
  const double kept = WidenFloat(static_cast<float>(ms));
  // Both are tested because rounding to float can carry a value just within the bound past it.
  if (std::fabs(ms) > kLargestMs || std::fabs(kept) > kLargestMs) {
    return std::unexpected(
        ValueError(records_.line(), column.name,
                   Format("'{}' is beyond the {:g} ms a summary holds", Text(column), kLargestMs)));
  }
  // FLT_MIN is about 1.18e-38, so 1e-40 is refused while an exact 0 passes.
  if (ms != 0.0 && std::fabs(kept) < FLT_MIN) {
    return std::unexpected(
        ValueError(records_.line(), column.name,
                   Format("'{}' is nearer 0 than the {:g} ms a summary holds, and is not 0",
                          Text(column), static_cast<double>(FLT_MIN))));
  }
  return value;
}

Error RowValues::TimeBeyond(std::string_view column, std::string_view what) const {
  return ValueError(records_.line(), column,
                    Format("{} is beyond the {:g} s a frame's time may be", what, kLargestSeconds));
}

// NA is no exception here and is refused, as is '12.5', where parsing stops at the point, and a
// number too big for 64 bits.
Result<std::int64_t> RowValues::Integer(const Column& column) const {
  const std::string_view text = Text(column);
  std::int64_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(
        ValueError(records_.line(), column.name, Format("'{}' is not a whole number", text)));
  }
  return value;
}

// Compares the text itself, so '1.0', 'true' and NA are all refused.
Result<bool> RowValues::Flag(const Column& column) const {
  const std::string_view text = Text(column);
  if (text != "0" && text != "1") {
    return std::unexpected(
        ValueError(records_.line(), column.name, Format("'{}' is not 0 or 1", text)));
  }
  return text == "1";
}

}  // namespace vek::vekhost
