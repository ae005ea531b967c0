#include "graphics/present_counter.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "graphics/clock.h"

namespace vek::gpu {
namespace {

// Clock readings handed in may be anything; their difference is taken without overflow.
__extension__ typedef __int128 Wide;

constexpr double kNsPerMs = 1'000'000.0;

// The oldest clock reading that still counts at `now`: an entry is more than one window older than
// `now` exactly when it is below this. Near the bottom of the range nothing is that old, and the
// bound saturates.
std::int64_t OldestRecent(std::int64_t now) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  return now < kMin + PresentCounter::kWindowNs ? kMin : now - PresentCounter::kWindowNs;
}

}  // namespace

void PresentCounter::RecordPresent() { RecordPresentAt(SteadyNow()); }

PresentStats PresentCounter::GetPresentStats() const {
  // The clock is read under the lock, so the snapshot is never older than the newest entry.
  std::lock_guard lock(present_mutex);
  return StatsLocked(SteadyNow());
}

void PresentCounter::RecordPresentAt(std::int64_t now) {
  std::lock_guard lock(present_mutex);
  ++present_count;
  // Entries more than one second older than this event go first; a full ring then gives up its
  // oldest entry for the new one.
  const std::int64_t oldest_recent = OldestRecent(now);
  while (held > 0 && EntryLocked(0) < oldest_recent) {
    oldest = (oldest + 1) & (kCapacity - 1);
    --held;
  }
  if (held == kCapacity) {
    oldest = (oldest + 1) & (kCapacity - 1);
    --held;
  }
  present_times[(oldest + held) & (kCapacity - 1)] = now;
  ++held;
}

PresentStats PresentCounter::GetPresentStatsAt(std::int64_t now) const {
  std::lock_guard lock(present_mutex);
  return StatsLocked(now);
}

PresentStats PresentCounter::StatsLocked(std::int64_t now) const {
  PresentStats stats{0.0, 0.0, present_count};
  // Entries age between calls; only those no older than one second count. First and last are
  // taken in stored order, which concurrent recorders may have swapped. The count is one pass
  // without branches over the ring's two runs; first and last are found from either end.
  const std::int64_t oldest_recent = OldestRecent(now);
  const std::size_t first_run = std::min(held, kCapacity - oldest);
  std::size_t recent = 0;
  for (std::size_t i = oldest; i < oldest + first_run; ++i) {
    recent += present_times[i] >= oldest_recent ? 1 : 0;
  }
  for (std::size_t i = 0; i < held - first_run; ++i) {
    recent += present_times[i] >= oldest_recent ? 1 : 0;
  }
  stats.presents_last_second = static_cast<double>(recent);
  if (recent > 1) {
    std::size_t front = 0;
    while (EntryLocked(front) < oldest_recent) ++front;
    std::size_t back = held - 1;
    while (EntryLocked(back) < oldest_recent) --back;
    const std::int64_t first = EntryLocked(front);
    const std::int64_t last = EntryLocked(back);
    stats.mean_interval_ms = (static_cast<double>(static_cast<Wide>(last) - first) / kNsPerMs) /
                             static_cast<double>(recent - 1);
  }
  return stats;
}

}  // namespace vek::gpu
