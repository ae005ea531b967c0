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
#include "tools/vekhost/captures/capture_columns.h"
#include "tools/vekhost/captures/csv_records.h"
#include "tools/vekhost/report/summary_doc.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

constexpr double kUsualQpcHz = 1e7;
constexpr std::size_t kGroupsComparedInTurn = 8;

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
    auto header = ReadCaptureHeader(records_.fields(), records_.line());
    if (!header) {
      return std::unexpected(header.error());
    }
    header_ = *std::move(header);
    capture_.layout = header_.layout;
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

  Result<> ReadRow() {
    const auto& fields = records_.fields();
    if (fields.size() != header_.columns) {
      return std::unexpected(LineError(
          records_.line(),
          Format("{} fields, but the header has {} columns", fields.size(), header_.columns)));
    }
    ++capture_.rows;
    if (header_.has_cut_short) {
      auto cut = values_.Flag(header_.cut_short);
      if (!cut) {
        return std::unexpected(cut.error());
      }
      if (*cut) {
        ++capture_.rows_left_out;
        return {};
      }
    }
    auto pid = values_.Integer(header_.process_id);
    if (!pid) {
      return std::unexpected(pid.error());
    }
    auto frame_time = values_.Measure(header_.frame_time);
    if (!frame_time) {
      return std::unexpected(frame_time.error());
    }
    bool dropped = false;
    if (header_.has_dropped) {
      auto flag = values_.Flag(header_.dropped);
      if (!flag) {
        return std::unexpected(flag.error());
      }
      dropped = *flag;
    }
    if (header_.has_displayed) {
      auto shown = values_.Number(header_.displayed);
      if (!shown) {
        return std::unexpected(shown.error());
      }
      dropped = !shown->has_value();
    }
    auto display = values_.Measure(header_.display_interval);
    if (!display) {
      return std::unexpected(display.error());
    }
    std::optional<double> time;
    if (header_.has_time) {
      auto t = values_.Number(header_.time);
      if (!t) {
        return std::unexpected(t.error());
      }
      time = *t;
    }

    const std::size_t g =
        GroupOf(values_.Text(header_.application), *pid, values_.Text(header_.swap_chain));
    FrameSeries& series = capture_.groups[g];
    GroupTimes& times = times_[g];
    FrameSample sample;
    sample.frame_time_ms = *frame_time;
    sample.dropped = dropped;
    sample.display_interval_ms = dropped ? std::nullopt : *display;
    if (!header_.has_time) {
      times.previous_s += frame_time->value_or(0.0) / 1000.0;
      if (std::fabs(times.previous_s) > kLargestSeconds) {
        return std::unexpected(values_.TimeBeyond(
            header_.frame_time.name,
            Format("the frame times add up to {:g} s here, which", times.previous_s)));
      }
      sample.time_s = times.previous_s;
    } else if (time) {
      // The frame time that spans the previous row's time and this one's: this row's where it
      // looks back to the previous present, the previous row's where it looks forward to the next
      // CPU start (v2 metrics).
      const double spanning = header_.layout == CaptureLayout::kV2Metrics
                                  ? times.previous_frame_ms
                                  : frame_time->value_or(NAN);
      if (!std::isnan(times.previous_raw) && !std::isnan(spanning)) {
        times.span_ticks += *time - times.previous_raw;
        times.span_ms += spanning;
      }
      times.previous_raw = *time;
      if (header_.time_unit == TimeUnit::kQpcTicks && std::isnan(first_tick_)) {
        first_tick_ = *time;
      }
      // Ticks count from the capture's first; their rate is known at the end.
      sample.time_s = header_.time_unit == TimeUnit::kQpcTicks       ? *time - first_tick_
                      : header_.time_unit == TimeUnit::kMilliseconds ? *time * 0.001
                                                                     : *time;
      if (header_.time_unit != TimeUnit::kQpcTicks && std::fabs(sample.time_s) > kLargestSeconds) {
        return std::unexpected(
            values_.TimeBeyond(header_.time.name, Format("'{}'", values_.Text(header_.time))));
      }
    } else {
      sample.time_s = NAN;  // set at the end from the previous frame's
      times.any_missing = true;
      times.previous_raw = NAN;
    }
    times.previous_frame_ms = frame_time->value_or(NAN);
    if (header_.has_frame_type) {
      sample.generated = !ApplicationFrameType(values_.Text(header_.frame_type));
      SpanGeneratedFrames(series, times, sample);
    }
    if (header_.has_present_mode) {
      sample.present_mode = PresentModeOf(series, times, values_.Text(header_.present_mode));
    }
    series.Add(sample);
    return {};
  }

  // A generated frame has no frame time of its own: the application's frame that spans it takes
  // it, the next one where a frame time looks back to the previous present, the last one where it
  // looks forward to the next CPU start.
  void SpanGeneratedFrames(FrameSeries& series, GroupTimes& times, FrameSample& sample) {
    const bool forward = header_.layout == CaptureLayout::kV2Metrics;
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
    series.frame_type = header_.has_frame_type;
    series.frame_time_kind = header_.layout == CaptureLayout::kV2Metrics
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
    if (header_.has_time && header_.time_unit == TimeUnit::kQpcTicks) {
      double ticks = 0.0, ms = 0.0;
      for (const GroupTimes& t : times_) {
        ticks += t.span_ticks;
        ms += t.span_ms;
      }
      if (!std::isfinite(ticks)) {
        return std::unexpected(
            ColumnError(header_.time.name, "its ticks span more than a number holds"));
      }
      double hz = ticks > 0.0 && ms > 0.0 ? ticks / (ms / 1000.0) : kUsualQpcHz;
      if (!std::isnormal(hz)) {
        return std::unexpected(ColumnError(
            header_.time.name,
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
                header_.time.name,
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
                header_.time.name,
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
  RowValues values_{records_};
  CaptureHeader header_;  // from the first record
  Capture capture_;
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
