// Two reader counts picked by an epoch: how the log table lets a logger be destroyed right after it
// was taken away, while readers use what they found without a lock.
//
// Each read announces itself in one of two reader counts, picked by the current epoch; a writer
// that took something away flips the epoch and waits until the count of the previous epoch drains.
// New readers enter the other count, so a stream of readers cannot hold a writer back.
//
// Memory order. Every atomic here keeps the default, sequentially consistent order, and four of
// the operations must keep it: a store then a load on each side, Dekker's pattern.
//   reader: counts itself in readers[e] (fetch_add), then loads `epoch` again;
//   writer: flips `epoch` from e (store), then loads readers[e] until it reads 0.
// In the single order of all sequentially consistent operations one of the two stores comes
// first, so either the writer sees the count and waits, or the reader sees the flip and enters
// again in the new epoch. Were either pair weaker (a release store may pass an acquire load after
// it, and x86 does so for a plain store, which waits in the store buffer while the load runs),
// both sides could read the old values: the writer would find the count at 0 and return, and the
// reader, counted in the old epoch it still sees, would go on to use what the writer's caller may
// now destroy. What the writer took away (a store sequenced before the flip) is seen by a reader
// that sees the new epoch: the flip, a release, carries it, and it needs no order of its own. The
// reader's leaving fetch_sub releases and the writer's count loads acquire, so the reader's last
// uses happen before the writer returns.
//
// The atomics are a template parameter so that a test can run this very code on a model of the
// memory order (tests/vekbase/reader_epochs_test.cpp); the library uses std::atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace vek::log::detail {

template <template <class> class Atomic>
struct ReaderEpochs {
  // Which reader count new readers enter; flipped by writers, one writer at a time.
  Atomic<unsigned> epoch{0};
  // Readers inside a read section, by the epoch they entered in.
  Atomic<std::uint64_t> readers[2] = {0, 0};

  // [any thread, lock-free] Counts the caller in as a reader; returns the epoch to leave.
  unsigned Enter() {
    for (;;) {
      const unsigned entered = epoch.load();
      readers[entered].fetch_add(1);
      // A writer that flipped the epoch in between may already have seen this count at zero. The
      // count and this load must stay sequentially consistent (see the top).
      if (epoch.load() == entered) return entered;
      readers[entered].fetch_sub(1);
    }
  }

  // [any thread, lock-free] Ends the read section that Enter began.
  void Leave(unsigned entered) { readers[entered].fetch_sub(1); }

  // [one writer at a time; blocks until the readers that may still use what it took away just now
  // have left] `yield` runs between looks at the count.
  template <class Yield>
  void WaitForReaders(Yield yield) {
    // The flip and the count loads after it must stay sequentially consistent (see the top).
    const unsigned old_epoch = epoch.load();
    epoch.store(old_epoch ^ 1u);
    while (readers[old_epoch].load() != 0) yield();
  }
};

}  // namespace vek::log::detail
