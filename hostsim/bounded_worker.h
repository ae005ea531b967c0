// A thread of a driver's own for calls that can block on the window system: with the X server
// stopped, the software Vulkan device's image acquire waits for the server's reply whatever its
// timeout, and its present waits to write. The presentation thread hands each such call over and
// waits for it within a bound, so that no driver call waits longer than the bound, whatever the
// window system does. A call still running when its bound ran out goes on alone, and later calls
// are refused until it has returned.
//
// Threads: Run from one thread at a time (the presentation thread); Finish and the destructor on
// the control thread. The calls run on the worker's own thread, one at a time, in order; what a
// call touches must outlive it, which a call left running may do past Finish (it holds shared
// ownership of what it needs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vek::hostsim {

class BoundedWorker {
 public:
  enum class Outcome : std::uint8_t {
    kDone,      // the call ran and returned within the bound
    kLate,      // the call goes on past the bound, alone
    kBusy,      // an earlier call has not returned: this one was not run
    kFinished,  // Finish was called: nothing runs any more
  };

  BoundedWorker();
  // [control thread] Finish with nothing last and no wait, if Finish was not called.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // [one thread at a time; blocks at most `bound`] Runs `call` on the worker's thread.
  Outcome Run(std::function<void()> call, std::chrono::nanoseconds bound);

  // [any thread] A call was handed over and has not returned.
  bool Busy() const;

  // [control thread; blocks at most `bound`] Runs `last` once the call in hand (if any) has
  // returned, then the worker's thread ends. True when it ended within `bound` (and was joined);
  // false when it was left to end on its own, `last` still to run once the call in hand returns.
  bool Finish(std::function<void()> last, std::chrono::nanoseconds bound);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;  // guarded by mutex; handed over, not yet taken
    bool running = false;        // guarded by mutex; a call was handed over and has not returned
    bool finishing = false;      // guarded by mutex
    std::function<void()> last;  // guarded by mutex
    bool ended = false;          // guarded by mutex; `last` has run
  };
  static void Loop(const std::shared_ptr<Shared>& shared);

  const std::shared_ptr<Shared> shared_;
  std::thread thread_;  // joinable until Finish
};

}  // namespace vek::hostsim
