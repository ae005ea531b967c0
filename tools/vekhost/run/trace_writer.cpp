/*
 * Builds the run's trace as one JSON text from the recorded vblanks, driver calls, title frames
 * and presents. MakeTrace first names the tracks, then appends the events one kind after another,
 * and last joins them into the document. The events are therefore not in time order across kinds;
 * each timed event carries its own timestamp, counted from the run's start. A track's name and its
 * events meet only through an equal "tid", so both take it from the same constants or from
 * PresentationTrack.
 */
#include "tools/vekhost/run/trace_writer.h"

#include <nlohmann/json.hpp>
#include <set>

#include "host/format.h"

namespace vek::vekhost {
namespace {

using Json = nlohmann::ordered_json;

// Microseconds from the run's start, kept to the nanosecond.
double Us(std::int64_t ns, std::int64_t start_ns) {
  // Subtracting as integers first keeps large clock values exact. Durations use this too, with the
  // event's own start as the origin: 2,500 and 1,000 give 1.5.
  return static_cast<double>(ns - start_ns) / 1000.0;
}

// The base keeps these tracks clear of the fixed ids 1 and 2: thread 3 gets track 13.
int PresentationTrack(std::uint64_t thread) {
  return kPresentationTrackBase + static_cast<int>(thread);
}

// Returns two metadata events in one array, the track's label and its position; name_track takes
// them apart, since the trace's event list must be flat.
Json ThreadName(int pid, int tid, std::string_view name, int sort_index) {
  return Json::array({
      Json{{"name", "thread_name"},
           {"ph", "M"},
           {"pid", pid},
           {"tid", tid},
           {"args", {{"name", name}}}},
      Json{{"name", "thread_sort_index"},
           {"ph", "M"},
           {"pid", pid},
           {"tid", tid},
           {"args", {{"sort_index", sort_index}}}},
  });
}

}  // namespace

std::string MakeTrace(const RunRecord& run) {
  const int pid = run.process_id;
  const std::int64_t t0 = run.start_ns;
  std::vector<Json> events;

  events.push_back(Json{{"name", "process_name"},
                        {"ph", "M"},
                        {"pid", pid},
                        {"args", {{"name", Format("vekhost ({})", run.runtime)}}}});
  auto name_track = [&](int tid, std::string_view name, int sort_index) {
    for (auto& e : ThreadName(pid, tid, name, sort_index)) {
      events.push_back(std::move(e));
    }
  };
  name_track(kVblankTrackId, "guest vblank", 0);
  // Each attach starts a presentation thread of its own; name each one the driver saw.
  std::set<std::uint64_t> threads;
  // The set reduces many calls to one entry for each thread, so that no track is named twice.
  for (const CallRecord& c : run.calls) {
    threads.insert(c.thread);
  }
  for (std::uint64_t thread : threads) {
    // The number appears in the name only when there are several threads to tell apart. They share
    // sort index 1, between the vblanks and the guest thread.
    name_track(PresentationTrack(thread),
               threads.size() == 1 ? std::string("presentation thread")
                                   : Format("presentation thread {}", thread),
               1);
  }
  if (!run.frames.empty()) {
    name_track(kGuestTrackId, "guest thread (simulated title)", 2);
  }

  for (std::size_t i = 0; i < run.vblanks.size(); ++i) {
    // A vblank from before the run's start would get a negative timestamp, so it is left out; the
    // calls and frames below follow the same rule.
    if (run.vblanks[i] < t0) {
      continue;
    }
    events.push_back(Json{{"name", "vblank"},
                          {"cat", "guest"},
                          {"ph", "i"},
                          {"s", "t"},
                          {"ts", Us(run.vblanks[i], t0)},
                          {"pid", pid},
                          {"tid", kVblankTrackId}});
  }

  for (const CallRecord& c : run.calls) {
    if (c.start_ns < t0) {
      continue;
    }
    events.push_back(Json{{"name", DriverCallName(c.call)},
                          {"cat", "driver"},
                          {"ph", "X"},
                          {"ts", Us(c.start_ns, t0)},
                          {"dur", Us(c.end_ns, c.start_ns)},
                          {"pid", pid},
                          {"tid", PresentationTrack(c.thread)}});
  }

  for (const FrameRecord& f : run.frames) {
    if (f.start_ns < t0) {
      continue;
    }
    events.push_back(Json{{"name", "frame"},
                          {"cat", "title"},
                          {"ph", "X"},
                          {"ts", Us(f.start_ns, t0)},
                          {"dur", Us(f.end_ns, f.start_ns)},
                          {"pid", pid},
                          {"tid", kGuestTrackId},
                          {"args", {{"index", f.index}}}});
  }

  // Starts at 1 because an interval needs a present before it; fewer than two presents give no
  // counter. It runs from start to start, so starts at 10 ms and 26 ms give 16.
  for (std::size_t i = 1; i < run.presents.size(); ++i) {
    const PresentRecord& p = run.presents[i];
    const double interval_ms =
        static_cast<double>(p.start_ns - run.presents[i - 1].start_ns) / 1'000'000.0;
    events.push_back(Json{{"name", "frame interval"},
                          {"cat", "present"},
                          {"ph", "C"},
                          {"ts", Us(p.start_ns, t0)},
                          {"pid", pid},
                          {"args", {{"ms", interval_ms}}}});
  }

  // One event a line: the file stays greppable and is still one JSON document.
  std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  for (std::size_t i = 0; i < events.size(); ++i) {
    out += events[i].dump();
    // JSON allows no comma after the last element, so the last event gets a bare line end.
    out += i + 1 < events.size() ? ",\n" : "\n";
  }
  out += "]}\n";
  return out;
}

}  // namespace vek::vekhost
