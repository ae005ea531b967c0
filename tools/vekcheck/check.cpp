/*
 * Keeps the record of one running check and judges each call it makes into the module. A Step
 * pushes its name onto the context's stack when built and pops it when destroyed; in between it
 * times the call and, at the outermost level, compares the host state. What it finds goes through
 * Expect, the same path the check's own findings take. Fail and Skip leave the check by throwing
 * CheckEnded.
 */
#include "tools/vekcheck/check.h"

#include "host/format.h"

namespace vek::vekcheck {

void CallWatch::Began(const std::string& what) {
  std::lock_guard lock(mutex_);
  what_ = what;
  began_ = std::chrono::steady_clock::now();
}

void CallWatch::Ended() {
  std::lock_guard lock(mutex_);
  what_.reset();
}

std::optional<std::pair<std::string, double>> CallWatch::Running() const {
  std::lock_guard lock(mutex_);
  if (!what_) return std::nullopt;
  return std::pair{*what_, std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
                               .count()};
}

Step::Step(CheckContext& ctx, std::string what)
    : ctx_(ctx),
      exceptions_at_start_(std::uncaught_exceptions()),
      began_(std::chrono::steady_clock::now()) {
  // The name is pushed last, so an empty stack here means this step is the outermost. The
  // destructor pops last for the same reason: it finds size 1 at the outermost step.
  if (ctx_.call_watch_ != nullptr && ctx_.steps_.empty()) ctx_.call_watch_->Began(what);
  if (ctx_.echo_ != nullptr) *ctx_.echo_ << kStepLine << what << std::endl;
  // An exception that left an earlier call was caught by the check, since it goes on.
  if (std::uncaught_exceptions() == 0) ctx_.exception_left_.clear();
  if (ctx_.watch_host_state_ && ctx_.steps_.empty()) host_state_ = CaptureHostState();
  ctx_.steps_.push_back(std::move(what));
}

Step::~Step() {
  // Left by an exception thrown inside the call: the module let it out.
  if (std::uncaught_exceptions() > exceptions_at_start_ && ctx_.exception_left_.empty()) {
    // Unwinding destroys the innermost step first, so its name is stored; the outer steps then
    // find exception_left_ filled and leave it alone.
    ctx_.exception_left_ = ctx_.steps_.back();
  }
  if (ctx_.echo_ != nullptr) *ctx_.echo_ << kStepEndLine << std::endl;
  if (ctx_.call_watch_ != nullptr && ctx_.steps_.size() == 1) ctx_.call_watch_->Ended();
  // Taken before the second host state capture, so the time that capture needs is not charged to
  // the call.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  if (seconds > kSlowCallSeconds) {
    ctx_.Expect(false, Format("{} took {:.1f} s, where a call into the module may take {} s at "
                              "most",
                              ctx_.steps_.back(), seconds, kSlowCallSeconds));
  }
  if (host_state_) {
    for (const std::string& change : HostStateChanges(*host_state_, CaptureHostState())) {
      ctx_.Expect(false, Format("{} changed the host's state: {}", ctx_.steps_.back(), change));
    }
  }
  ctx_.steps_.pop_back();
}

bool CheckContext::Expect(bool ok, std::string_view what) {
  if (!ok) {
    failures_.emplace_back(what);
    if (echo_ != nullptr) *echo_ << kFailLine << what << std::endl;
  }
  return ok;
}

void CheckContext::Require(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

void CheckContext::Fail(std::string_view what) {
  Expect(false, what);
  throw CheckEnded{};
}

void CheckContext::Skip(std::string_view why) {
  skip_reason_ = std::string(why);
  throw CheckEnded{.skipped = true};
}

void CheckContext::Note(std::string_view line) {
  notes_.emplace_back(line);
  if (echo_ != nullptr) *echo_ << kNoteLine << line << std::endl;
}

const std::vector<Check>& AllChecks() {
  // Built once by the static's initialisation, which C++ guards against concurrent first calls;
  // later calls return the same vector.
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    AddExportChecks(all);
    AddLifecycleChecks(all);
    AddSettingsChecks(all);
    AddNullGraphicsChecks(all);
    AddAllocationChecks(all);
    AddUnloadChecks(all);
    AddPacingChecks(all);
    AddThreadChecks(all);
    AddProcessChecks(all);
    AddRandomChecks(all);
    return all;
  }();
  return checks;
}

}  // namespace vek::vekcheck
