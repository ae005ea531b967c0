// The simulated driver's call trace: each presentation call with its begin, duration and calling
// thread, and each tick of the guest vblank clock, for a host to lay out on a timeline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hostsim/record_log.h"

namespace vek::hostsim {

enum class TraceKind : std::uint8_t {
  kWaitForVblank,
  kApplyRequest,
  kHasFrame,
  kPresent,
  kGuestVblank,  // a tick of the vblank clock: duration 0, thread 0
};

struct TraceEvent {
  TraceKind kind = TraceKind::kWaitForVblank;
  std::int64_t begin_ns = 0;
  std::int64_t duration_ns = 0;
  std::uint64_t thread = 0;  // a stable number per calling thread, from 1
};

// "WaitForVblank", "ApplyRequest", "HasFrame", "Present", "GuestVblank".
std::string_view TraceKindName(TraceKind kind);

// The trace of one simulated GPU, switched on and off as it runs. Every operation is safe from
// any thread.
class CallTrace {
 public:
  // Reserves room for many events up front when tracing starts on, none otherwise.
  explicit CallTrace(bool on);

  // While off, recording allocates nothing.
  void SetOn(bool on) { on_.store(on, std::memory_order_relaxed); }
  bool On() const { return on_.load(std::memory_order_relaxed); }

  // A call of `kind` by the calling thread, from `begin_ns` to `end_ns`; nothing while off.
  void RecordCall(TraceKind kind, std::int64_t begin_ns, std::int64_t end_ns);
  // A guest vblank at `time_ns`; nothing while off.
  void RecordVblank(std::int64_t time_ns);

  std::size_t Size() const { return events_.Size(); }
  std::vector<TraceEvent> Read(std::size_t from) const { return events_.Read(from); }

 private:
  std::atomic<bool> on_;
  detail::RecordLog<TraceEvent> events_;
};

}  // namespace vek::hostsim
