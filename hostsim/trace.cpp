/*
 * Turns presentation calls and vblank ticks into TraceEvents and appends them to one log, which
 * all recording threads share, while the on flag is set.
 */
#include "hostsim/trace.h"

namespace vek::hostsim {

namespace {

// A small stable number per thread for trace records.
std::uint64_t ThreadNumber() {
  // Each thread takes its number at its first recorded call and keeps it. Counting from 1 leaves 0
  // for the vblank ticks, which belong to no calling thread.
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace

std::string_view TraceKindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::kWaitForVblank:
      return "WaitForVblank";
    case TraceKind::kApplyRequest:
      return "ApplyRequest";
    case TraceKind::kHasFrame:
      return "HasFrame";
    case TraceKind::kPresent:
      return "Present";
    case TraceKind::kGuestVblank:
      return "GuestVblank";
  }
  return "Unknown";
}

CallTrace::CallTrace(bool on) : on_(on), events_(on ? std::size_t{1} << 16 : 0) {}

void CallTrace::RecordCall(TraceKind kind, std::int64_t begin_ns, std::int64_t end_ns) {
  if (!On()) return;
  events_.Append(TraceEvent{kind, begin_ns, end_ns - begin_ns, ThreadNumber()});
}

void CallTrace::RecordVblank(std::int64_t time_ns) {
  if (!On()) return;
  events_.Append(TraceEvent{TraceKind::kGuestVblank, time_ns, 0, 0});
}

}  // namespace vek::hostsim
