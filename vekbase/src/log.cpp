// The process-wide table that ties each log category to the host logger that registered it.
//
// Reads (IsEnabled, WriteArgs) come from any thread and take no lock. Bindings are nodes of a list
// that only grows: a node is made once per category address and keeps that category for good, so a
// reader's walk never meets a node that changes its key. Only a node's logger changes, under
// `write_mutex`. To let a logger be destroyed right after it was unbound, every read is a read
// section of ReaderEpochs (reader_epochs.h, which says which operations must stay sequentially
// consistent), and a writer that took a logger away waits for the readers that may still hold it.
// The logger store (the unbind's null, a rebind's exchange) is sequenced before the epoch flip, so
// a reader that sees the new epoch sees the new logger too.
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
#include "reader_epochs.h"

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
// The read sections of every reader; writers flip its epoch under write_mutex.
constinit detail::ReaderEpochs<std::atomic> epochs;

// Marks the span in which a reader may use a logger it found in the table. [any thread, lock-free]
class ReadSection {
 public:
  ReadSection() : epoch_(epochs.Enter()) {}
  ~ReadSection() { epochs.Leave(epoch_); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  const unsigned epoch_;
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
  epochs.WaitForReaders([] { std::this_thread::yield(); });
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
