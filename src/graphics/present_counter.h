// The present counter: the recent history of present events of one graphics core.
//
// Every event is stored with its clock time; RecordPresent drops the entries more than one second
// older than the event it records, so about one second of history is kept. GetPresentStats turns
// the entries no older than one second into the present rate, the mean interval between them and
// the total count. The presentation thread records one event per signalled driver event; host
// threads may record their own and read snapshots. One mutex guards the history and the total.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "interfaces/graphics_system.h"

namespace vek::gpu {

class PresentCounter {
 public:
  // How old an entry may be and still count as recent: exactly one second old counts.
  static constexpr std::int64_t kWindowNs = 1'000'000'000;

  // [any thread; takes present_mutex] Counts one event now; the clock is read before locking.
  void RecordPresent();
  // [any thread; takes present_mutex] The events of the last second and the total so far; the
  // clock is read under the lock. Changes nothing.
  PresentStats GetPresentStats() const;

  // The same two with the clock reading given (`now` in steady-clock nanoseconds).
  void RecordPresentAt(std::int64_t now);
  PresentStats GetPresentStatsAt(std::int64_t now) const;

 private:
  PresentStats StatsLocked(std::int64_t now) const;  // present_mutex held

  mutable std::mutex present_mutex;
  std::deque<std::int64_t> present_times;  // guarded by present_mutex; oldest at the front
  std::uint64_t present_count = 0;         // guarded by present_mutex; never reset
};

}  // namespace vek::gpu
