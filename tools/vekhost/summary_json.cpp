/*
 * Builds the frame summary in two stages, first as a JSON value and then as text. SummaryJson
 * calls GroupJson for each series, which takes its statistics from SummarizeFrames and copies the
 * per-frame values from the series itself. SummaryJsonText only serialises a finished value, so a
 * caller can also use the document without its text.
 */
#include "tools/vekhost/summary_json.h"

#include <cmath>
#include <optional>

namespace vek::vekhost {
namespace {

using Json = nlohmann::json;

// JSON has no NaN or infinity, so the null is set here and code reading the value in memory sees
// the same as a reader of the text.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json Number(const std::optional<double>& value) { return value ? Number(*value) : Json(nullptr); }

Json QuantilesJson(const Quantiles& q, bool with_p95) {
  Json out = Json::object();
  // With a count of 0 the keys stay and hold null, so an empty sample can't be mistaken for a
  // measured 0.
  const bool any = q.count > 0;
  out["p50"] = any ? Number(q.p50) : Json(nullptr);
  if (with_p95) {
    out["p95"] = any ? Number(q.p95) : Json(nullptr);
  }
  out["p99"] = any ? Number(q.p99) : Json(nullptr);
  out["max"] = any ? Number(q.max) : Json(nullptr);
  return out;
}

}  // namespace

Json GroupJson(const FrameSeries& series) {
  const FrameSummary s = SummarizeFrames(series);
  Json group = Json::object();
  group["application"] = series.application;
  group["process_id"] = series.process_id;
  group["swap_chain"] = series.swap_chain;
  group["frames"] = s.frames;
  group["dropped"] = s.dropped;
  group["average_fps"] = Number(s.average_fps);
  group["frame_time_ms"] = QuantilesJson(s.frame_time_ms, true);
  group["low_1pct_fps"] = Number(s.low_1pct_fps);
  group["low_0_1pct_fps"] = Number(s.low_0_1pct_fps);
  group["p1_fps"] = Number(s.p1_fps);
  group["display_interval_ms"] = QuantilesJson(s.display_interval_ms, false);
  // Without lateness the key is left out, not set to null.
  if (s.lateness_ms) {
    group["lateness_ms"] = QuantilesJson(*s.lateness_ms, false);
  }

  // Made as arrays up front because a default Json is null: a series without frames must still
  // give [].
  Json time_s = Json::array(), frame_time = Json::array(), dropped = Json::array(),
       display = Json::array(), lateness = Json::array(), vblanks = Json::array();
  // Each pass adds one entry to every array in use, nulls included, so index i means the same
  // frame in all of them.
  for (const FrameSample& f : series.frames) {
    time_s.push_back(Number(f.time_s));
    frame_time.push_back(Number(f.frame_time_ms));
    dropped.push_back(f.dropped);
    display.push_back(Number(f.display_interval_ms));
    if (series.run) {
      lateness.push_back(Number(f.lateness_ms));
      vblanks.push_back(f.vblanks_without_frame);
    }
  }
  Json out_series = Json::object();
  out_series["time_s"] = std::move(time_s);
  out_series["frame_time_ms"] = std::move(frame_time);
  out_series["dropped"] = std::move(dropped);
  out_series["display_interval_ms"] = std::move(display);
  // The same test as in the loop; a run with no frames still gets both keys, as [].
  if (series.run) {
    out_series["lateness_ms"] = std::move(lateness);
    out_series["vblanks_without_frame"] = std::move(vblanks);
  }
  group["series"] = std::move(out_series);
  return group;
}

Json SummaryJson(std::string_view source, std::span<const FrameSeries> groups) {
  Json doc = Json::object();
  doc["source"] = std::string(source);
  Json list = Json::array();
  for (const FrameSeries& series : groups) {
    list.push_back(GroupJson(series));
  }
  doc["groups"] = std::move(list);
  return doc;
}

// The -1 keeps the document on one line; the default error handler would throw on invalid UTF-8.
std::string SummaryJsonText(const nlohmann::json& summary) {
  // Names from a capture may hold bytes that are not UTF-8; they are written replaced.
  return summary.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vek::vekhost
