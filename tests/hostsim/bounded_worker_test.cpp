#include "hostsim/bounded_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vek::hostsim {
namespace {

using namespace std::chrono_literals;
using Outcome = BoundedWorker::Outcome;

// A call that blocks until the test lets it go, as a call into a stopped X server does.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> entered{false};
};

TEST(BoundedWorkerTest, RunsCallsInOrderOnItsOwnThread) {
  BoundedWorker worker;
  std::vector<int> ran;  // written by the worker's calls, read after each returned
  std::thread::id where;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(worker.Run(
                  [&, i] {
                    ran.push_back(i);
                    where = std::this_thread::get_id();
                  },
                  10s),
              Outcome::kDone);
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(where, std::this_thread::get_id());
  bool last = false;
  EXPECT_TRUE(worker.Finish([&] { last = true; }, 10s));
  EXPECT_TRUE(last);
  EXPECT_EQ(worker.Run([] { ADD_FAILURE() << "ran after Finish"; }, 10s), Outcome::kFinished);
}

// A call that does not return in its bound leaves the caller free at the bound; calls while it
// hangs are refused, never queued behind it; once it returns the worker serves again.
TEST(BoundedWorkerTest, ACallPastItsBoundGoesOnAloneAndLaterCallsAreRefused) {
  BoundedWorker worker;
  auto gate = std::make_shared<Gate>();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.Run(
                [gate] {
                  gate->entered = true;
                  gate->opened.wait();
                },
                50ms),
            Outcome::kLate);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 5s);  // the bound, with room for a loaded machine
  EXPECT_TRUE(gate->entered.load());
  EXPECT_TRUE(worker.Busy());
  EXPECT_EQ(worker.Run([] { ADD_FAILURE() << "ran behind a hanging call"; }, 10ms),
            Outcome::kBusy);
  gate->open.set_value();
  // The hanging call returns; then a call runs again.
  Outcome outcome = Outcome::kBusy;
  for (int i = 0; i < 5000 && outcome == Outcome::kBusy; ++i) {
    outcome = worker.Run([] {}, 10s);
    if (outcome == Outcome::kBusy) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(outcome, Outcome::kDone);
  EXPECT_FALSE(worker.Busy());
}

// Finish while a call hangs returns at its bound; the worker runs `last` once the call returns,
// after the worker object itself is gone.
TEST(BoundedWorkerTest, FinishLeavesAHangingCallToEndOnItsOwn) {
  auto gate = std::make_shared<Gate>();
  auto last_ran = std::make_shared<std::promise<void>>();
  std::future<void> last_done = last_ran->get_future();
  {
    BoundedWorker worker;
    EXPECT_EQ(worker.Run([gate] { gate->opened.wait(); }, 10ms), Outcome::kLate);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.Finish([gate, last_ran] { last_ran->set_value(); }, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  }
  EXPECT_EQ(last_done.wait_for(0ms), std::future_status::timeout) << "ran before the call returned";
  gate->open.set_value();
  EXPECT_EQ(last_done.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vek::hostsim
