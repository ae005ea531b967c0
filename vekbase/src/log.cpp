// The process-wide table that ties each log category to the host logger that registered it.
//
// Reads (IsEnabled, WriteArgs) come from any thread and take no lock. Bindings are nodes of a list
// that only grows: a node is made once per category address and keeps that category for good, so a
// reader's walk never meets a node that changes its key. Only a node's logger changes, under
// `write_mutex`. To let a logger be destroyed right after it was unbound, each read announces
// itself in one of two reader counts, picked by the current epoch; a writer that took a logger away
// flips the epoch and waits until the count of the previous epoch drains. New readers enter the
// other count, so a stream of readers cannot hold a writer back.
//
// Memory order. Every atomic here keeps the default, sequentially consistent order, and four of
// the operations must keep it: a store then a load on each side, Dekker's pattern.
//   reader: counts itself in readers[e] (fetch_add), then loads reader_epoch again;
//   writer: flips reader_epoch from e (store), then loads readers[e] until it reads 0.
// In the single order of all sequentially consistent operations one of the two stores comes
// first, so either the writer sees the count and waits, or the reader sees the flip and enters
// again in the new epoch. Were either pair weaker (a release store may pass an acquire load after
// it, and x86 does so for a plain store, which waits in the store buffer while the load runs),
// both sides could read the old values: the writer would find the count at 0 and return, and the
// reader, counted in the old epoch it still sees, would go on to use the logger that the writer's
// caller may now destroy. The logger store (the unbind's null, a rebind's exchange) is sequenced
// before the flip, so a reader that sees the new epoch sees the new logger too: the flip, a
// release, carries it, and it needs no order of its own. The reader's leaving fetch_sub releases
// and the writer's count loads acquire, so the reader's last calls into the logger happen before
// the writer returns.
#include "host/log.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "host/format.h"

namespace vek::log {
namespace {

struct Binding {
  const LogCategory* const category;  // set when the node is made, never changed
  std::atomic<ILogger*> logger;       // written under write_mutex, read by any thread
  Binding* const next;                // set before the node is published, never changed
};

// Serialises binding and unbinding. [control thread] Not constinit: mingw's std::mutex has no
// constant initialiser (glibc's does, and still gets one).
std::mutex write_mutex;
// The newest node; nodes are pushed here under write_mutex and never freed.
constinit std::atomic<Binding*> bindings{nullptr};
// Which reader count new readers enter; flipped by writers under write_mutex.
constinit std::atomic<unsigned> reader_epoch{0};
// Readers inside a read section, by the epoch they entered in.
constinit std::atomic<std::uint64_t> readers[2] = {0, 0};

// Marks the span in which a reader may use a logger it found in the table. [any thread, lock-free]
class ReadSection {
 public:
  ReadSection() {
    for (;;) {
      epoch_ = reader_epoch.load();
      readers[epoch_].fetch_add(1);
      // A writer that flipped the epoch in between may already have seen this count at zero. The
      // count and this load must stay sequentially consistent (see the top).
      if (reader_epoch.load() == epoch_) return;
      readers[epoch_].fetch_sub(1);
    }
  }
  ~ReadSection() { readers[epoch_].fetch_sub(1); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  unsigned epoch_ = 0;
};

// [any thread, lock-free]
Binding* FindBinding(const LogCategory& category) {
  for (Binding* node = bindings.load(); node != nullptr; node = node->next) {
    if (node->category == &category) return node;
  }
  return nullptr;
}

// [any thread, lock-free; call inside a ReadSection] The logger bound to `category`, or null.
ILogger* BoundLogger(const LogCategory& category) {
  Binding* node = FindBinding(category);
  return node == nullptr ? nullptr : node->logger.load();
}

// [control thread, under write_mutex; blocks until the readers that may still hold a logger taken
// away just now have left]
void WaitForReaders() {
  // The flip and the count loads after it must stay sequentially consistent (see the top).
  const unsigned old_epoch = reader_epoch.load();
  reader_epoch.store(old_epoch ^ 1u);
  while (readers[old_epoch].load() != 0) std::this_thread::yield();
}

// The nodes come from the C heap rather than operator new: they live as long as the process and
// must not show in the accounting of an allocator that operator new may be routed to.
Binding* MakeBinding(const LogCategory& category, ILogger* logger, Binding* next) {
  void* memory = std::malloc(sizeof(Binding));
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) Binding{&category, logger, next};
}

}  // namespace

bool LogCategory::IsEnabled(Level level) const {
  const ReadSection section;
  ILogger* logger = BoundLogger(*this);
  return logger != nullptr && logger->IsEnabled(*this, level);
}

namespace detail {

void WriteArgs(const LogCategory& category, Level level, std::string_view format, FormatArgs args) {
  const std::string message = VFormat(format, args);
  const ReadSection section;
  if (ILogger* logger = BoundLogger(category)) logger->Write(category, level, message);
}

// Both calls block until calls that still use a logger they took away have returned; a logger
// must therefore not call them from inside its own IsEnabled or Write.
void BindCategory(const LogCategory& category, ILogger* logger) {
  const std::lock_guard lock(write_mutex);
  if (Binding* node = FindBinding(category)) {
    ILogger* const previous = node->logger.exchange(logger);
    if (previous != nullptr && previous != logger) WaitForReaders();
    return;
  }
  if (logger == nullptr) return;
  bindings.store(MakeBinding(category, logger, bindings.load()));
}

void UnbindCategory(const LogCategory& category, const ILogger* logger) {
  const std::lock_guard lock(write_mutex);
  Binding* node = FindBinding(category);
  // A category rebound to another logger since stays with that logger.
  if (node == nullptr || logger == nullptr || node->logger.load() != logger) return;
  node->logger.store(nullptr);
  WaitForReaders();
}

}  // namespace detail
}  // namespace vek::log
