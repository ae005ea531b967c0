#include "graphics/present_loop.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/log_category.h"
#include "graphics/paced_wait.h"
#include "graphics/pacing.h"
#include "graphics/realtime_guard.h"
#include "host/log.h"

namespace vek::gpu {
namespace {

// What the loop passes to WaitForVblank; the driver returns within about that long.
constexpr std::uint32_t kVblankTimeout = 100;
// How long an iteration without a frame idles.
constexpr std::int64_t kIdleWaitNs = 5'000'000;
// [presentation thread] Sleeps in slices of at most PacedWaitPolicy::kSliceNs to the absolute
// `deadline`, ending early on a stop request.
void SlicedSleep(detail::WaitClock& clock, const std::stop_token& stop, std::int64_t deadline) {
  for (;;) {
    if (stop.stop_requested()) return;
    const std::int64_t now = clock.Now();
    if (now >= deadline) return;
    clock.SleepUntil(deadline - now > detail::PacedWaitPolicy::kSliceNs
                         ? now + detail::PacedWaitPolicy::kSliceNs
                         : deadline);
  }
}

// The loop's own state; it lives on the thread and starts afresh with every thread.
class Presenter {
 public:
  Presenter(GraphicsCore& core, std::stop_token stop)
      : core_(core),
        settings_(core.owner->GetSettings()),
        driver_(*core.attached_driver),
        // The driver object's second base; a driver without one gets no hook call.
        presentation_(dynamic_cast<IDriverPresentation*>(core.attached_driver)),
        stop_(std::move(stop)),
        frame_deadline_(SteadyNow()) {}

  void Run() {
    if (stop_.stop_requested()) return;
    detail::ScheduleRequest request;
    request.choice = detail::ScheduleModeFromEnvironment();
    request.stop = stop_;
    request.guard = &guard_;
    // The request allocates (its bus messages, its refusal texts, its log line). When the host's
    // allocator refuses one, the thread goes on with whatever was already granted (real-time only
    // ever with its guard running): presents late beat a process ended by an exception here.
    try {
      (void)detail::RequestWaitingThreadSchedule(request);
    } catch (const std::bad_alloc&) {
    }
    do {
      Iterate();
    } while (!stop_.stop_requested());
  }

 private:
  void Iterate() {
    const VblankInfo vblank = driver_.WaitForVblank(kVblankTimeout);
    bool paced = false;
    if (vblank.signalled == 1) {
      const bool pace = settings_.present_pace_to_guest_vblank.Get();
      core_.present_counter.RecordPresent();
      if (pace) {
        paced = true;
        // A stop request may end the wait before its target; the iteration still hands over the
        // request and presents a ready frame, and the thread ends after it.
        PacedWait(vblank);
      }
    }

    ApplyPendingRequest();

    if (!driver_.HasFrame()) {
      SlicedSleep(clock_, stop_, clock_.Now() + kIdleWaitNs);
      return;
    }
    {
      // The one call made under a lock: SetPresentHook waits for it.
      std::lock_guard lock(core_.hook_mutex);
      if (core_.present_hook && presentation_ != nullptr) core_.present_hook(*presentation_);
    }
    driver_.Present();
    if (paced && settings_.present_pacing_stats.Get()) GatherStatistics(vblank);
    LimitFrameRate();
  }

  // Holds the iteration until the pacing offset after the guest vblank the frame follows, or
  // until a stop request.
  void PacedWait(const VblankInfo& vblank) {
    const std::int32_t offset_us = settings_.present_pacing_offset_us.Get();
    if (vblank.vblank_time == 0 || vblank.vblank_period <= 0) {
      prev_target_ = 0;
      return;
    }
    const std::int64_t target =
        detail::PacingTarget(vblank.vblank_time, vblank.vblank_period, offset_us, prev_target_);
    const std::int64_t now = SteadyNow();
    prev_target_ = target;
    // A target in the past needs no wait; the driver's vblank times may be anything, so the
    // difference is only taken when it is positive and cannot overflow.
    const std::int64_t remaining = target > now ? target - now : 0;
    switch (detail::PlanPacedWait(remaining, vblank.vblank_period)) {
      case detail::PacedWaitKind::kTooFarAhead:
        prev_target_ = 0;
        return;
      case detail::PacedWaitKind::kNone:
        return;
      case detail::PacedWaitKind::kWait:
        (void)paced_wait_.Wait(target, stop_);
        return;
    }
  }

  // Takes the posted request, if any, and hands it to the driver after the unlock, so that a
  // guest's post never waits for the driver.
  void ApplyPendingRequest() {
    bool pending = false;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    {
      std::lock_guard lock(core_.request_mutex);
      pending = core_.request_pending;
      first = core_.request_first;
      second = core_.request_second;
      core_.request_pending = false;
    }
    if (pending) driver_.ApplyRequest(first, second);
  }

  void GatherStatistics(const VblankInfo& vblank) {
    const std::int64_t t = SteadyNow();
    const std::optional<detail::PacingStatistics::Report> report =
        statistics_.OnPresent(t, vblank.vblank_time, vblank.vblank_period);
    if (report && kLogCategory.IsEnabled(log::Level::kInfo)) {
      log::Write(kLogCategory, log::Level::kInfo, detail::kPacingStatsFormat, report->frames,
                 report->mean_ms, report->stdev_ms, report->max_ms, report->vblanks_without_frame);
    }
  }

  // After a present: the next iteration begins no earlier than one frame-limit period after the
  // previous deadline. Without a limit the deadline follows the clock, so a limit switched on later
  // counts from the last present.
  void LimitFrameRate() {
    const double frame_limit = settings_.frame_limit.Get();
    const std::int64_t now = SteadyNow();
    const std::int64_t period = detail::FrameLimitPeriod(frame_limit);
    if (period <= 0) {
      frame_deadline_ = now;
      return;
    }
    frame_deadline_ = detail::NextFrameDeadline(frame_deadline_, period, now);
    // The absolute deadline, as exact as a paced present: a limit of 30 presents 33.333 ms apart.
    (void)frame_wait_.Wait(frame_deadline_, stop_);
  }

  GraphicsCore& core_;
  GraphicsSettings& settings_;
  IDriver& driver_;
  IDriverPresentation* const presentation_;
  const std::stop_token stop_;

  // Watches the thread while it is real-time; stopped when the loop's state goes.
  detail::RealtimeGuard guard_;
  detail::SystemWaitClock clock_;
  detail::PacedWaitPolicy paced_wait_{clock_};  // to the pacing target
  detail::PacedWaitPolicy frame_wait_{clock_};  // to the frame-limit deadline; learns apart
  std::int64_t frame_deadline_;                 // before it no iteration begins after a present
  std::int64_t prev_target_ = 0;                // target of the last paced iteration; 0: none
  detail::PacingStatistics statistics_;
};

}  // namespace

void PresentLoop(GraphicsCore& core, std::stop_token stop) {
  Presenter presenter(core, std::move(stop));
  presenter.Run();
}

}  // namespace vek::gpu
