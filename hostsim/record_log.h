// An append-only list of records whose entries never move, shared by the simulated driver's
// present records and call trace: appends take a short lock and allocate only when a chunk fills;
// readers copy entries out without holding the lock while they copy.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vek::hostsim::detail {

template <class T>
class RecordLog {
 public:
  static constexpr std::size_t kChunk = 4096;

  // Chunks for `reserve` entries are made up front, so appends up to there allocate nothing.
  explicit RecordLog(std::size_t reserve) {
    const std::size_t chunks = (reserve + kChunk - 1) / kChunk;
    chunks_.reserve(std::max<std::size_t>(chunks, 256));
    for (std::size_t i = 0; i < chunks; ++i)
      chunks_.push_back(std::make_unique<std::array<T, kChunk>>());
  }

  // [any thread]
  void Append(const T& entry) {
    std::lock_guard lock(mutex_);
    const std::size_t n = size_.load(std::memory_order_relaxed);
    if (n / kChunk == chunks_.size()) chunks_.push_back(std::make_unique<std::array<T, kChunk>>());
    (*chunks_[n / kChunk])[n % kChunk] = entry;
    size_.store(n + 1, std::memory_order_release);
  }

  // [any thread]
  std::size_t Size() const { return size_.load(std::memory_order_acquire); }

  // [any thread] Entries from..Size().
  std::vector<T> Read(std::size_t from) const {
    std::vector<const std::array<T, kChunk>*> chunks;
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      n = size_.load(std::memory_order_relaxed);
      if (from >= n) return {};
      for (std::size_t c = from / kChunk; c <= (n - 1) / kChunk; ++c)
        chunks.push_back(chunks_[c].get());
    }
    // Entries below n are never written again and chunks never move, so they are copied unlocked
    // and appends carry on meanwhile.
    std::vector<T> out;
    out.reserve(n - from);
    for (std::size_t i = from; i < n; ++i)
      out.push_back((*chunks[i / kChunk - from / kChunk])[i % kChunk]);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::array<T, kChunk>>> chunks_;  // guarded by mutex_
  std::atomic<std::size_t> size_{0};  // written under mutex_ after the entry is in place
};

}  // namespace vek::hostsim::detail
