#include "graphics/present_counter.h"

#include "graphics/clock.h"

namespace vek::gpu {
namespace {

// Clock readings handed in may be anything; their difference is taken without overflow.
__extension__ typedef __int128 Wide;

constexpr double kNsPerMs = 1'000'000.0;

// True when the entry at `t` is more than one window older than `now`.
bool Expired(std::int64_t now, std::int64_t t) {
  return static_cast<Wide>(now) - t > PresentCounter::kWindowNs;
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
  present_times.push_back(now);
  // The entry just appended has age 0 and always stays.
  while (!present_times.empty() && Expired(now, present_times.front())) present_times.pop_front();
}

PresentStats PresentCounter::GetPresentStatsAt(std::int64_t now) const {
  std::lock_guard lock(present_mutex);
  return StatsLocked(now);
}

PresentStats PresentCounter::StatsLocked(std::int64_t now) const {
  PresentStats stats{0.0, 0.0, present_count};
  std::uint64_t recent = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  // Entries age between calls; only those no older than one second count. First and last are
  // taken in stored order, which concurrent recorders may have swapped.
  for (const std::int64_t t : present_times) {
    if (Expired(now, t)) continue;
    if (recent == 0) first = t;
    last = t;
    ++recent;
  }
  stats.presents_last_second = static_cast<double>(recent);
  if (recent > 1) {
    stats.mean_interval_ms = (static_cast<double>(static_cast<Wide>(last) - first) / kNsPerMs) /
                             static_cast<double>(recent - 1);
  }
  return stats;
}

}  // namespace vek::gpu
