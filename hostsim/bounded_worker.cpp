/*
 * Runs handed-over calls on one worker thread while the caller waits for them no longer than a
 * bound. Run puts a call into the shared state and waits for `running` to fall; Loop takes the
 * call, runs it unlocked and answers through the same condition variable. Finish raises the flag
 * that makes Loop run one last function and leave. The object and its thread share ownership of
 * the state, so a thread left behind can still use it.
 */
#include "hostsim/bounded_worker.h"

#include <utility>

namespace vek::hostsim {

BoundedWorker::BoundedWorker()
    : shared_(std::make_shared<Shared>()), thread_([shared = shared_] { Loop(shared); }) {}

BoundedWorker::~BoundedWorker() {
  if (thread_.joinable()) Finish({}, std::chrono::nanoseconds(0));
}

void BoundedWorker::Loop(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->call || shared->finishing; });
    // Tested before `finishing`, so a call already handed over runs ahead of `last`.
    if (shared->call) {
      std::function<void()> call = std::exchange(shared->call, nullptr);
      lock.unlock();
      call();
      call = nullptr;  // what it held goes before the caller hears it returned
      lock.lock();
      shared->running = false;
      shared->changed.notify_all();
      continue;
    }
    std::function<void()> last = std::exchange(shared->last, nullptr);
    lock.unlock();
    if (last) last();
    last = nullptr;
    lock.lock();
    shared->ended = true;
    shared->changed.notify_all();
    return;
  }
}

BoundedWorker::Outcome BoundedWorker::Run(std::function<void()> call,
                                          std::chrono::nanoseconds bound) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->finishing) return Outcome::kFinished;
  if (shared_->running) return Outcome::kBusy;
  shared_->call = std::move(call);
  shared_->running = true;
  shared_->changed.notify_all();
  // Giving up at the bound leaves `running` true, so the next Run answers kBusy until Loop clears
  // it.
  return shared_->changed.wait_for(lock, bound, [&] { return !shared_->running; })
             ? Outcome::kDone
             : Outcome::kLate;
}

bool BoundedWorker::Busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

bool BoundedWorker::Finish(std::function<void()> last, std::chrono::nanoseconds bound) {
  if (!thread_.joinable()) return true;
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->finishing = true;
    shared_->last = std::move(last);
    shared_->changed.notify_all();
    ended = shared_->changed.wait_for(lock, bound, [&] { return shared_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // it holds `shared_` itself, and ends once the call in hand returns
  }
  return ended;
}

}  // namespace vek::hostsim
