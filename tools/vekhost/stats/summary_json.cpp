/*
 * Turns frame series and their statistics into a JSON tree and then into text. SummaryJson pairs
 * each series with its summary and calls GroupJson, which copies the numbers and picks the form of
 * the series: every frame, or time columns when there are more frames than the limit. Every
 * floating-point value goes through Number, so a missing or non-finite one is already null in the
 * tree, before anything is written. The Json type keeps an object's keys sorted, so the order of
 * the assignments does not show in the output.
 */
#include "tools/vekhost/stats/summary_json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "tools/vekhost/stats/envelope.h"

namespace vek::vekhost {
namespace {

using Json = nlohmann::json;

Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json Number(const std::optional<double>& value) { return value ? Number(*value) : Json(nullptr); }

// An empty sample has quantiles of 0, which would read as real measurements, so the count decides
// between numbers and nulls. Without `with_p95` the key is absent, not null.
Json QuantilesJson(const Quantiles& q, bool with_p95) {
  Json out = Json::object();
  const bool any = q.count > 0;
  out["p50"] = any ? Number(q.p50) : Json(nullptr);
  if (with_p95) {
    out["p95"] = any ? Number(q.p95) : Json(nullptr);
  }
  out["p99"] = any ? Number(q.p99) : Json(nullptr);
  out["max"] = any ? Number(q.max) : Json(nullptr);
  return out;
}

Json Column(std::span<const float> values) {
  Json out = Json::array();
  for (const float v : values) {
    // NaN marks a missing value in the float columns. Widening gives back the short decimal: a
    // stored 16.4754f is written as 16.4754, not with the float's rounding digits behind it.
    out.push_back(std::isnan(v) ? Json(nullptr) : Number(WidenFloat(v)));
  }
  return out;
}

// Transposes the columns into five parallel arrays, so entry i of each belongs to time column i.
// The envelope's low and high are written under the keys "p5" and "p95".
Json EnvelopeJson(const Envelope& e) {
  Json min = Json::array(), max = Json::array(), median = Json::array(), low = Json::array(),
       high = Json::array();
  for (const EnvelopeColumn& c : e.columns) {
    min.push_back(Number(c.min));
    max.push_back(Number(c.max));
    median.push_back(Number(c.median));
    low.push_back(Number(c.low));
    high.push_back(Number(c.high));
  }
  Json out = Json::object();
  out["min"] = std::move(min);
  out["max"] = std::move(max);
  out["median"] = std::move(median);
  out["p5"] = std::move(low);
  out["p95"] = std::move(high);
  return out;
}

// The arrays are parallel, one entry a frame, with null holding the place of a missing measure so
// that an index means the same frame in all of them.
Json FrameSeriesJson(const FrameSeries& series) {
  const FrameColumns& c = series.frames;
  Json out = Json::object();
  Json time_s = Json::array(), dropped = Json::array();
  for (std::size_t i = 0; i < series.size(); ++i) {
    time_s.push_back(Number(c.time_s[i]));
    dropped.push_back(c.dropped[i] != 0);
  }
  out["time_s"] = std::move(time_s);
  out["frame_time_ms"] = Column(c.frame_time_ms);
  out["dropped"] = std::move(dropped);
  out["display_interval_ms"] = Column(c.display_interval_ms);
  if (series.run) {
    out["lateness_ms"] = Column(c.lateness_ms);
    out["vblanks_without_frame"] = c.vblanks_without_frame;
  }
  return out;
}

// Needs at least one frame, because the earliest and latest times are dereferenced; GroupJson
// calls it only for a series longer than a limit above 0. `bucket_s` is an output, set from the
// frame time envelope.
Json DecimatedSeriesJson(const FrameSeries& series, std::size_t columns, double& bucket_s) {
  const FrameColumns& c = series.frames;
  // A capture's times ascend; should a clock step back, the columns still span every frame.
  const auto [first, last] = std::minmax_element(c.time_s.begin(), c.time_s.end());
  const double t0 = *first, t1 = *last;
  // The dropped flags go in as the marks, so a column's marks count its dropped frames. The
  // envelopes below take the same t0, t1 and column count, which keeps their entries in line with
  // the "time_s" and "frames" written from this one.
  const Envelope frame_time = MakeEnvelope(c.time_s, c.frame_time_ms, c.dropped, t0, t1, columns);
  bucket_s = frame_time.bucket_s;
  Json out = Json::object();
  Json time_s = Json::array(), frames = Json::array(), dropped = Json::array();
  for (const EnvelopeColumn& column : frame_time.columns) {
    time_s.push_back(Number(column.t_begin_s));
    frames.push_back(column.frames);
    dropped.push_back(column.marks);
  }
  out["time_s"] = std::move(time_s);
  out["frames"] = std::move(frames);
  out["dropped"] = std::move(dropped);
  out["frame_time_ms"] = EnvelopeJson(frame_time);
  out["display_interval_ms"] =
      EnvelopeJson(MakeEnvelope(c.time_s, c.display_interval_ms, {}, t0, t1, columns));
  if (series.run) {
    std::vector<std::uint8_t> missed(c.vblanks_without_frame.size());
    for (std::size_t i = 0; i < missed.size(); ++i) {
      // Reduces a count to a flag, so the marks count frames that followed a gap and not the
      // vblanks in it: counts of 0, 3 and 1 in one column give 2, not 4.
      missed[i] = c.vblanks_without_frame[i] > 0 ? 1 : 0;
    }
    const Envelope lateness = MakeEnvelope(c.time_s, c.lateness_ms, missed, t0, t1, columns);
    out["lateness_ms"] = EnvelopeJson(lateness);
    Json vblanks = Json::array();
    for (const EnvelopeColumn& column : lateness.columns) {
      vblanks.push_back(column.marks);
    }
    out["vblanks_without_frame"] = std::move(vblanks);
  }
  return out;
}

Json DistributionJson(const Distribution& d) {
  Json out = Json::object();
  out["count"] = d.count;
  out["rank"] = d.ranks;
  Json values = Json::array();
  for (const double v : d.values) {
    values.push_back(Number(v));
  }
  out["ms"] = std::move(values);
  return out;
}

}  // namespace

// The numbers come from `s` and the frames from `series`, so both must describe the same group.
// Optional parts are left out as keys when they do not apply, while a statistic without a value
// stays as null.
Json GroupJson(const FrameSeries& series, const FrameSummary& s, std::size_t series_limit) {
  Json group = Json::object();
  group["application"] = series.application;
  group["process_id"] = series.process_id;
  group["swap_chain"] = series.swap_chain;
  group["frame_time_kind"] = std::string(FrameTimeKindName(s.frame_time_kind));
  group["frames"] = s.frames;
  group["dropped"] = s.dropped;
  group["average_fps"] = Number(s.average_fps);
  group["frame_time_ms"] = QuantilesJson(s.frame_time_ms, true);
  group["low_1pct_fps"] = Number(s.low_1pct_fps);
  group["low_0_1pct_fps"] = Number(s.low_0_1pct_fps);
  group["p1_fps"] = Number(s.p1_fps);
  group["frame_to_frame_ms"] = QuantilesJson(s.frame_to_frame_ms, true);
  Json stutter = Json::object();
  stutter["factor"] = Number(s.stutter_factor);
  stutter["neighbours"] = kStutterNeighbours;
  stutter["frames"] = s.stutters;
  stutter["frame_share"] = Number(s.stutter_frame_share);
  stutter["time_share"] = Number(s.stutter_time_share);
  group["stutter"] = std::move(stutter);
  group["dropped_share"] = Number(s.dropped_share);
  group["display_interval_ms"] = QuantilesJson(s.display_interval_ms, false);
  group["displayed_fps"] = Number(s.displayed_fps);
  group["displayed_low_1pct_fps"] = Number(s.displayed_low_1pct_fps);
  group["displayed_low_0_1pct_fps"] = Number(s.displayed_low_0_1pct_fps);
  if (s.generated_frames) {
    group["generated"] = {{"frames", *s.generated_frames}, {"displayed", s.generated_displayed}};
  }
  if (!series.present_modes.empty()) {
    Json modes = Json::array();
    for (const auto& [mode, frames] : s.present_modes) {
      modes.push_back({{"mode", mode}, {"frames", frames}});
    }
    group["present_modes"] = std::move(modes);
  }
  if (s.noise) {
    const auto interval = [](const Interval& i) {
      return Json::array({Number(i.low), Number(i.high)});
    };
    group["noise"] = {{"method", "block bootstrap"},
                      {"blocks", s.noise->blocks},
                      {"resamples", s.noise->resamples},
                      {"average_fps", interval(s.noise->average_fps)},
                      {"low_1pct_fps", interval(s.noise->low_1pct_fps)},
                      {"frame_time_p99_ms", interval(s.noise->frame_time_p99_ms)}};
  }
  if (s.lateness_ms) {
    group["lateness_ms"] = QuantilesJson(*s.lateness_ms, false);
  }
  // A limit of 0 turns decimation off. A group exactly at the limit is still written whole: with
  // 4000, 4000 frames stay as they are and 4001 become 4000 columns.
  const bool decimated = series.size() > series_limit && series_limit > 0;
  double bucket_s = 0.0;
  // Has to run before "series_bucket_s" is written, since the decimated branch fills `bucket_s`.
  Json out_series =
      decimated ? DecimatedSeriesJson(series, series_limit, bucket_s) : FrameSeriesJson(series);
  group["series_decimated"] = decimated;
  group["series_bucket_s"] = decimated ? Number(bucket_s) : Json(nullptr);
  group["series"] = std::move(out_series);
  // Columns no longer hold the single frame times, so their distribution goes along; a whole
  // series already has them all.
  if (decimated) {
    group["frame_time_distribution"] =
        DistributionJson(MakeDistribution(series.frames.frame_time_ms));
  }
  return group;
}

Json SummaryJson(std::string_view source, std::span<const FrameSeries> groups,
                 std::span<const FrameSummary> summaries, std::size_t series_limit) {
  Json doc = Json::object();
  doc["source"] = std::string(source);
  Json list = Json::array();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Summaries match groups by index. One computed here uses the default options, so a caller
    // with its own stutter factor has to pass its summaries in.
    list.push_back(GroupJson(
        groups[i], i < summaries.size() ? summaries[i] : SummarizeFrames(groups[i]), series_limit));
  }
  doc["groups"] = std::move(list);
  return doc;
}

Json WindowJson(std::optional<double> from_s, std::optional<double> to_s) {
  Json window = Json::object();
  window["from"] = Number(from_s);
  window["to"] = Number(to_s);
  return window;
}

// The indent of -1 puts the document on one line, and non-ASCII text stays as UTF-8 instead of
// being escaped. The library's default error handler would throw on an invalid byte.
std::string SummaryJsonText(const nlohmann::json& summary) {
  // Names from a capture may hold bytes that are not UTF-8; they are written replaced.
  return summary.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vek::vekhost
