// The present counter: the recent history of present events of one graphics core.
//
// Every event is stored with its clock time in a ring of fixed capacity, made once with the counter
// (recording allocates nothing). RecordPresent drops the entries more than one second older than
// the event it records, so about one second of history is kept; when the ring is full the oldest
// entry gives way to the new one. GetPresentStats turns the entries no older than one second into
// the present rate, the mean interval between them and the total count. The presentation thread
// records one event per signalled driver event; host threads may record their own and read
// snapshots. One mutex guards the history and the total.
//
// Above kCapacity events a second (no display comes near: the fastest refresh is a few hundred
// hertz) the ring holds only the newest kCapacity events. The snapshot then counts what the ring
// holds: `presents_last_second` reads kCapacity, a lower bound of the true rate, and
// `mean_interval_ms` is the mean interval between those newest events, which span less than a
// second. `total_presents` counts every event in any case. A snapshot costs one pass over at most
// kCapacity entries, whatever the event rate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "interfaces/graphics_system.h"

namespace vek::gpu {

class PresentCounter {
 public:
  // How old an entry may be and still count as recent: exactly one second old counts.
  static constexpr std::int64_t kWindowNs = 1'000'000'000;
  // How many entries the ring holds; a power of two.
  static constexpr std::size_t kCapacity = 4096;

  // [any thread; takes present_mutex] Counts one event now; the clock is read before locking.
  void RecordPresent();
  // [any thread; takes present_mutex] The events of the last second and the total so far; the
  // clock is read under the lock. Changes nothing.
  PresentStats GetPresentStats() const;

  // The same two with the clock reading given (`now` in steady-clock nanoseconds).
  void RecordPresentAt(std::int64_t now);
  PresentStats GetPresentStatsAt(std::int64_t now) const;

 private:
  static_assert((kCapacity & (kCapacity - 1)) == 0, "the ring indexes with a mask");

  PresentStats StatsLocked(std::int64_t now) const;  // present_mutex held
  // The entry `i` places after the oldest; present_mutex held.
  std::int64_t EntryLocked(std::size_t i) const {
    return present_times[(oldest + i) & (kCapacity - 1)];
  }

  mutable std::mutex present_mutex;
  // Guarded by present_mutex: the ring, the position of its oldest entry and how many it holds.
  std::array<std::int64_t, kCapacity> present_times{};
  std::size_t oldest = 0;
  std::size_t held = 0;
  std::uint64_t present_count = 0;  // guarded by present_mutex; never reset
};

}  // namespace vek::gpu
