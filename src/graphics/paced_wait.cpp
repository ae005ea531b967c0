#include "graphics/paced_wait.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "host/format.h"

namespace vek::gpu::detail {

WaitOutcome PacedWaitPolicy::Wait(std::int64_t target, const std::stop_token& stop) {
  std::int64_t now = clock_.Now();
  if (now >= target) return WaitOutcome::kNone;

  if (sleeping_ && now >= sleep_until_) {
    // The hold is over: the spin is tried again, with a clean record of bad waits.
    sleeping_ = false;
    trying_again_ = true;
    try_started_ = now;
    bad_history_ = 0;
  }
  if (trying_again_ && now - try_started_ > kQuickFailNs) {
    // The spin held up long enough: a later failure starts the holds afresh.
    trying_again_ = false;
    hold_ns_ = 0;
  }
  // Everything is decided before the sleep: after the wake only clock reads and pauses run.
  const bool spin = !sleeping_;
  const std::int64_t margin = spin ? Margin() : 0;
  // target > now, so target is above the smallest value; the margin may not take it below.
  const std::int64_t wake =
      target < std::numeric_limits<std::int64_t>::min() + margin ? now : target - margin;

  while (now < wake) {
    if (stop.stop_requested()) return WaitOutcome::kStopped;
    const bool last_slice = wake - now <= kSliceNs;
    const std::int64_t slice_end = last_slice ? wake : now + kSliceNs;
    clock_.SleepUntil(slice_end);
    now = clock_.Now();
    if (last_slice && now >= wake) RecordOvershoot(now - wake);
  }
  while (now < target) {
    if (stop.stop_requested()) return WaitOutcome::kStopped;
    clock_.Pause();
    now = clock_.Now();
  }
  const bool late = now - target > kBadLatenessNs;
  if (spin) JudgeSpin(now, late);
  return late ? WaitOutcome::kLate : WaitOutcome::kOnTime;
}

std::int64_t PacedWaitPolicy::Margin() const {
  if (overshoot_count_ < kWarmUpSamples) return kWarmUpMarginNs;
  // The 99th percentile by nearest rank: the smallest sample with at least 99% at or below it.
  std::array<std::int64_t, kOvershootRing> sorted = overshoots_;
  const std::size_t rank = (99 * overshoot_count_ + 99) / 100;
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(sorted.begin(), at,
                   sorted.begin() + static_cast<std::ptrdiff_t>(overshoot_count_));
  const std::int64_t p99 = *at;
  // Overshoots are never negative; a huge one saturates at the bound.
  if (p99 > kMaxMarginNs) return kMaxMarginNs;
  return std::clamp(p99 + kMarginExtraNs, kMinMarginNs, kMaxMarginNs);
}

void PacedWaitPolicy::RecordOvershoot(std::int64_t overshoot) {
  overshoots_[overshoot_next_] = overshoot;
  overshoot_next_ = (overshoot_next_ + 1) % kOvershootRing;
  overshoot_count_ = std::min(overshoot_count_ + 1, kOvershootRing);
}

void PacedWaitPolicy::JudgeSpin(std::int64_t now, bool late) {
  bad_history_ = (bad_history_ << 1) | (late ? 1u : 0u);
  if (!late || std::popcount(bad_history_) < kBadWaitsToSleep) return;
  // A try that failed soon after it began doubles the hold; otherwise the holds start afresh.
  const bool quick_fail = trying_again_ && now - try_started_ <= kQuickFailNs && hold_ns_ > 0;
  hold_ns_ = quick_fail ? std::min(2 * hold_ns_, kLongestHoldNs) : kFirstHoldNs;
  sleeping_ = true;
  sleep_until_ = now > std::numeric_limits<std::int64_t>::max() - hold_ns_
                     ? std::numeric_limits<std::int64_t>::max()
                     : now + hold_ns_;
  trying_again_ = false;
  bad_history_ = 0;
}

ScheduleChoice ParseScheduleMode(const char* text) {
  if (text == nullptr || text[0] == '\0') return {};
  const std::string_view value(text);
  if (value == "realtime") return {ScheduleMode::kRealtime, true};
  if (value == "nice") return {ScheduleMode::kNice, true};
  if (value == "normal") return {ScheduleMode::kNormal, true};
  return {ScheduleMode::kRealtime, false};
}

ScheduleChoice ScheduleModeFromEnvironment() {
  // Read once: a host sets the variable before it loads the module, and getenv must not race a
  // setenv of the host's later on.
  static const ScheduleChoice choice = ParseScheduleMode(std::getenv(kScheduleVariable));
  return choice;
}

RealtimeSource PlanRealtime(std::optional<std::uint64_t> priority_limit, bool capability) {
  if (!priority_limit || *priority_limit >= kGuardPriority) return RealtimeSource::kLimit;
  if (capability) return RealtimeSource::kCapability;
  return RealtimeSource::kRealtimeKit;
}

std::optional<RtTimeLimit> LoweredRtTime(std::optional<std::uint64_t> soft_us,
                                         std::optional<std::uint64_t> hard_us,
                                         std::uint64_t required_us) {
  if (hard_us && *hard_us <= required_us) return std::nullopt;
  return RtTimeLimit{soft_us ? std::min(*soft_us, required_us) : required_us, required_us};
}

std::string DescribeSchedule(const WaitingThreadSchedule& granted, ScheduleChoice choice) {
  std::string line;
  switch (granted.realtime) {
    case RealtimeSource::kLimit:
      line = Format("presentation thread: real-time SCHED_RR {} (RLIMIT_RTPRIO)", kRealtimePriority);
      break;
    case RealtimeSource::kCapability:
      line = Format("presentation thread: real-time SCHED_RR {} (CAP_SYS_NICE)", kRealtimePriority);
      break;
    case RealtimeSource::kRealtimeKit:
      line = Format("presentation thread: real-time SCHED_RR {} (RealtimeKit)", kRealtimePriority);
      break;
    case RealtimeSource::kNone:
      if (choice.mode == ScheduleMode::kNormal) {
        line = Format("presentation thread: normal scheduling ({}=normal)", kScheduleVariable);
      } else {
        line = DescribeThreadWeight(granted.weight);
        line += choice.mode == ScheduleMode::kNice
                    ? Format("; real-time not asked for ({}=nice)", kScheduleVariable)
                    : "; real-time refused: " + granted.realtime_refusal;
      }
      break;
  }
  if (!choice.known) line += Format(" ({} is none of realtime, nice, normal)", kScheduleVariable);
  return line;
}

}  // namespace vek::gpu::detail
