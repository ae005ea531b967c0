// The log table's reader epochs run on a model of the memory order, every interleaving of a writer
// and a reader tried, so that an order made too weak is found every time rather than by luck.
//
// A stress test on x86 sees a weakened order only when the hardware happens to reorder at the
// right moment. Here the very code of ReaderEpochs runs on ModelAtomic, which keeps every value
// ever stored with a timestamp and lets each thread see only what the memory order obliges it to
// (a view per thread, as in operational models of C++ atomics): a load may read any value no older
// than its thread's view; acquire joins the view the value was released with; a sequentially
// consistent load reads nothing older than the last sequentially consistent store to its location
// before it (the single order of those operations is the schedule's). A release store is thus free
// to stay unseen by a sequentially consistent load of another thread, as a store waiting in an x86
// store buffer is, and a load weaker than sequentially consistent may miss such a store. A
// scheduler runs one thread at a time, and a depth-first search over its choices (which thread
// moves next, which value a load reads) tries every interleaving.
//
// The scenario is the stress test's: a writer rebinds a logger, waits for readers and destroys the
// old one, then unbinds the new one, waits and destroys it; a reader enters a section, loads the
// logger and uses it. A use of a destroyed logger is the fault.
#include "reader_epochs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vek::log::detail {
namespace {

constexpr int kMaxLocations = 8;
using View = std::array<int, kMaxLocations>;  // per location, the oldest timestamp still readable

View Join(const View& a, const View& b) {
  View joined{};
  for (int i = 0; i < kMaxLocations; ++i) joined[i] = std::max(a[i], b[i]);
  return joined;
}

bool Acquires(std::memory_order order) {
  return order == std::memory_order_acquire || order == std::memory_order_acq_rel ||
         order == std::memory_order_seq_cst || order == std::memory_order_consume;
}
bool Releases(std::memory_order order) {
  return order == std::memory_order_release || order == std::memory_order_acq_rel ||
         order == std::memory_order_seq_cst;
}

// A run ended early: too many steps (a writer spinning on a stale count) or a search already
// decided.
struct Abandoned {};

// One run of the scenario: memory, threads' views, and the scheduler. Exactly one thread runs at a
// time; the others wait in Step.
class Machine {
 public:
  // The choices of an earlier run to replay, then 0 for every new choice.
  explicit Machine(std::vector<std::pair<int, int>> prefix) : choices_(std::move(prefix)) {}

  // Which way each choice point went and how many ways it had.
  const std::vector<std::pair<int, int>>& Choices() const { return choices_; }
  bool Violated() const { return violated_; }

  // The current run's machine, for ModelAtomic.
  static Machine*& Current() {
    static Machine* current = nullptr;
    return current;
  }

  // Weakens every sequentially consistent plain store to release: the search must then find the
  // fault.
  bool weaken_stores = false;

  int NewLocation(std::uint64_t initial) {
    const int location = static_cast<int>(history_.size());
    if (location >= kMaxLocations) throw std::logic_error("too many model locations");
    history_.push_back({Message{initial, View{}}});
    return location;
  }

  std::uint64_t Load(int location, std::memory_order order) {
    Step();
    View& view = views_[thread_];
    const bool sc = order == std::memory_order_seq_cst;
    // A sequentially consistent load reads the last sequentially consistent store to its location
    // before it in the single order (here: the schedule), or something newer.
    const int oldest = sc ? std::max(view[location], sc_view_[location]) : view[location];
    const std::vector<Message>& messages = history_[location];
    // Newest first, so that the first run of the search is the sequentially consistent one.
    const int readable = static_cast<int>(messages.size()) - oldest;
    const int ts = static_cast<int>(messages.size()) - 1 - Choose(readable);
    const Message& read = messages[ts];
    view[location] = std::max(view[location], ts);
    if (Acquires(order)) view = Join(view, read.view);
    if (sc) sc_view_[location] = std::max(sc_view_[location], ts);
    return read.value;
  }

  void Store(int location, std::uint64_t value, std::memory_order order) {
    if (weaken_stores && order == std::memory_order_seq_cst) order = std::memory_order_release;
    Step();
    Write(location, value, order, View{});
  }

  std::uint64_t ReadModifyWrite(int location, std::memory_order order,
                                const std::function<std::uint64_t(std::uint64_t)>& change) {
    Step();
    // A read-modify-write reads the newest value, and its write continues a release sequence.
    const Message read = history_[location].back();
    View& view = views_[thread_];
    if (Acquires(order)) view = Join(view, read.view);
    Write(location, change(read.value), order, read.view);
    return read.value;
  }

  // [the running thread] It waits for another thread: the scheduler lets the others move first.
  void Yield() {
    std::lock_guard lock(mutex_);
    yielded_[thread_] = true;
  }

  // The scenario's own bookkeeping, each a step of its thread: what is destroyed is known at once.
  void Destroy(std::uint64_t logger) {
    Step();
    destroyed_[logger] = true;
  }
  void Use(std::uint64_t logger) {
    Step();
    if (destroyed_[logger]) violated_ = true;
  }

  // Runs the threads to their end under the scheduler; false when the run was abandoned.
  bool Run(const std::vector<std::function<void()>>& bodies) {
    Current() = this;
    const int count = static_cast<int>(bodies.size());
    views_.assign(count, View{});
    state_.assign(count, State::kStarting);
    yielded_.assign(count, false);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, i, &bodies] {
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return state_[i] == State::kRunning; });
        }
        try {
          bodies[i]();
        } catch (const Abandoned&) {
        }
        std::lock_guard lock(mutex_);
        state_[i] = State::kDone;
        wake_.notify_all();
      });
    }
    // Each thread first waits to be started; then one at a time moves to its next step.
    for (int i = 0; i < count; ++i) {
      std::unique_lock lock(mutex_);
      state_[i] = State::kRunning;
      thread_ = i;
      wake_.notify_all();
      wake_.wait(lock, [&] { return state_[i] != State::kRunning; });
    }
    for (;;) {
      std::unique_lock lock(mutex_);
      // The thread that ran last first, so that the first choice goes on without a switch; a
      // thread that yielded waits while another can move.
      std::vector<int> ready;
      const auto can_move = [&](int i) { return state_[i] == State::kAtStep && !yielded_[i]; };
      if (can_move(thread_)) ready.push_back(thread_);
      for (int i = 0; i < count; ++i) {
        if (i != thread_ && can_move(i)) ready.push_back(i);
      }
      if (ready.empty()) {
        for (int i = 0; i < count; ++i) {
          if (state_[i] == State::kAtStep) ready.push_back(i);
        }
      }
      if (ready.empty()) break;
      const bool preemptible = ready.front() == thread_ && can_move(thread_);
      int next = ready.front();
      if (!abandoned_ && (!preemptible || preemptions_ < kMaxPreemptions)) {
        next = ready[Choose(static_cast<int>(ready.size()))];
        if (preemptible && next != thread_) ++preemptions_;
      }
      thread_ = next;
      state_[next] = State::kRunning;
      wake_.notify_all();
      wake_.wait(lock, [&] { return state_[next] != State::kRunning; });
    }
    for (std::thread& thread : threads) thread.join();
    Current() = nullptr;
    return !abandoned_;
  }

 private:
  struct Message {
    std::uint64_t value;
    View view;  // what a thread that acquires this value must see from then on
  };
  enum class State { kStarting, kRunning, kAtStep, kDone };

  // Called by the running thread before each of its operations: waits until the scheduler picks
  // it again. The schedule decides who goes next, so every operation is a point of choice.
  void Step() {
    std::unique_lock lock(mutex_);
    if (++steps_ > kMaxSteps) abandoned_ = true;
    const int self = thread_;
    // A step of this thread may change what a yielded one waits for.
    for (std::size_t i = 0; i < yielded_.size(); ++i) {
      if (static_cast<int>(i) != self) yielded_[i] = false;
    }
    state_[self] = State::kAtStep;
    wake_.notify_all();
    wake_.wait(lock, [&] { return state_[self] == State::kRunning; });
    if (abandoned_) throw Abandoned{};
  }

  void Write(int location, std::uint64_t value, std::memory_order order, const View& carried) {
    View& view = views_[thread_];
    const bool sc = order == std::memory_order_seq_cst;
    std::vector<Message>& messages = history_[location];
    const int ts = static_cast<int>(messages.size());
    view[location] = ts;
    View released{};
    if (Releases(order)) released = view;
    released[location] = ts;
    messages.push_back({value, Join(released, carried)});
    if (sc) sc_view_[location] = ts;
  }

  // The next choice among `ways` (at least 1): replayed from the prefix, else the first.
  int Choose(int ways) {
    if (ways <= 1) return 0;
    if (next_choice_ < choices_.size()) return choices_[next_choice_++].first;
    choices_.emplace_back(0, ways);
    ++next_choice_;
    return 0;
  }

  // A writer spinning on a stale count may spin as long as the schedule lets it: beyond this many
  // steps the run is left out.
  static constexpr int kMaxSteps = 60;
  // Switches away from a thread that could go on, per run. Faults of ordering show within a few
  // (a search bounded so tries every interleaving with at most this many); the weakened flip
  // needs three.
  static constexpr int kMaxPreemptions = 3;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<State> state_;
  int thread_ = 0;
  int steps_ = 0;
  int preemptions_ = 0;
  bool abandoned_ = false;
  std::vector<bool> yielded_;

  std::vector<std::vector<Message>> history_;
  std::vector<View> views_;
  View sc_view_{};  // per location, the last sequentially consistent store or load of it
  std::array<bool, 4> destroyed_{};
  bool violated_ = false;

  std::vector<std::pair<int, int>> choices_;
  std::size_t next_choice_ = 0;
};

// std::atomic's interface as ReaderEpochs uses it, on the current Machine.
template <class T>
class ModelAtomic {
 public:
  ModelAtomic(T initial) : location_(Machine::Current()->NewLocation(initial)) {}  // NOLINT
  T load(std::memory_order order = std::memory_order_seq_cst) const {
    return static_cast<T>(Machine::Current()->Load(location_, order));
  }
  void store(T value, std::memory_order order = std::memory_order_seq_cst) {
    Machine::Current()->Store(location_, value, order);
  }
  T exchange(T value, std::memory_order order = std::memory_order_seq_cst) {
    return Modify(order, [value](std::uint64_t) { return value; });
  }
  T fetch_add(T value, std::memory_order order = std::memory_order_seq_cst) {
    return Modify(order, [value](std::uint64_t old) { return old + value; });
  }
  T fetch_sub(T value, std::memory_order order = std::memory_order_seq_cst) {
    return Modify(order, [value](std::uint64_t old) { return old - value; });
  }

 private:
  template <class Change>
  T Modify(std::memory_order order, Change change) {
    return static_cast<T>(Machine::Current()->ReadModifyWrite(
        location_, order,
        [&](std::uint64_t old) { return static_cast<std::uint64_t>(change(old)); }));
  }
  const int location_;
};

struct SearchResult {
  int runs = 0;       // interleavings tried to their end
  int abandoned = 0;  // left out for spinning too long
  bool violated = false;
};

// Every interleaving of the scenario, depth first; stops at the first use of a destroyed logger.
SearchResult Search(bool weaken_stores) {
  SearchResult result;
  std::vector<std::pair<int, int>> prefix;
  for (;;) {
    Machine machine(prefix);
    machine.weaken_stores = weaken_stores;
    std::optional<ReaderEpochs<ModelAtomic>> epochs;
    std::optional<ModelAtomic<std::uint64_t>> logger;  // 0: none; 1 and 2: the two loggers
    Machine::Current() = &machine;
    epochs.emplace();
    logger.emplace(1);
    const bool finished = machine.Run({
        [&] {  // the writer: rebind 1 -> 2, destroy 1; unbind 2, destroy 2
          logger->exchange(2);
          epochs->WaitForReaders([&] { machine.Yield(); });
          machine.Destroy(1);
          logger->exchange(0);
          epochs->WaitForReaders([&] { machine.Yield(); });
          machine.Destroy(2);
        },
        [&] {  // the reader: one section
          const unsigned entered = epochs->Enter();
          if (const std::uint64_t found = logger->load(); found != 0) machine.Use(found);
          epochs->Leave(entered);
        },
    });
    ++(finished ? result.runs : result.abandoned);
    if (machine.Violated()) {
      result.violated = true;
      return result;
    }
    // The next interleaving: the last choice with a way left goes that way.
    prefix = machine.Choices();
    while (!prefix.empty() && prefix.back().first + 1 == prefix.back().second) prefix.pop_back();
    if (prefix.empty()) return result;
    ++prefix.back().first;
  }
}

TEST(ReaderEpochsModelTest, NoInterleavingLetsAReaderUseADestroyedLogger) {
  const SearchResult result = Search(false);
  EXPECT_FALSE(result.violated) << "after " << result.runs << " interleavings";
  // The search went through many interleavings to their end, not only the first.
  EXPECT_GT(result.runs, 100);
  EXPECT_LT(result.abandoned, result.runs);
}

// The model lets a release store stay unseen by another thread's sequentially consistent load, as
// x86's store buffer does: with the epoch flip weakened so, the search finds the reader that uses
// the logger after it was destroyed. (Without this the first test could pass on a model that
// reorders nothing.)
TEST(ReaderEpochsModelTest, AFlipWeakenedToReleaseIsFound) { EXPECT_TRUE(Search(true).violated); }

}  // namespace
}  // namespace vek::log::detail
