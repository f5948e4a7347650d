#include "core/runtime/CTimedCallback.h"

#include "core/runtime/CEvent.h"

#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::c_timed_callback_test {

namespace {

using oxtest::Eventually;

using oxclientbase::CTimedCallback;
using oxclientbase::CTimedCallbackBase;

// Records what happened to each callback, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool Has(const std::string& event) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

class RecordingCallback : public CTimedCallbackBase {
 public:
  RecordingCallback(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void OnTimedOut() override { journal_.Add(name_ + " timed out"); }
  void OnCancelled() override { journal_.Add(name_ + " cancelled"); }

 private:
  Journal& journal_;
  std::string name_;
};

class CTimedCallbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<oxplatform::ManualClock> clock_ = std::make_shared<oxplatform::ManualClock>();
  // Declared before the callbacks' owner: stopping it at the end tells the
  // callbacks, which still write into the journal.
  Journal journal_;
  CTimedCallback timed_{oxhelper::MakeUtcClock(clock_)};

  std::shared_ptr<RecordingCallback> Make(const std::string& name) {
    return std::make_shared<RecordingCallback>(journal_, name);
  }
};

TEST_F(CTimedCallbackTest, FiresOnlyOnceItsDeadlineHasPassed) {
  EXPECT_EQ(timed_.Add(2, 17, Make("reply"), 3), (CTimedCallback::Key{2, 17}));
  clock_->AdvanceMilliseconds(2999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(journal_.Events().empty());
  clock_->AdvanceMilliseconds(1);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("reply timed out"); }));
  EXPECT_EQ(timed_.Size(), 0u);
}

// Deadlines run on the monotonic clock: the wall clock set an hour on fires
// nothing early. The witness is due with the same look of the worker as the
// reply would be, and fires after it in key order.
TEST_F(CTimedCallbackTest, AStepOfTheWallClockFiresNothingEarly) {
  timed_.Add(1, 1, Make("reply"), 3);
  timed_.Add(2, 1, Make("witness"), 1);
  clock_->SetWallTimeMicroseconds(clock_->WallTimeMicroseconds() + 3'600'000'000LL);
  clock_->SetBootTimeNanoseconds(clock_->BootTimeNanoseconds() + 1'000'000'000ULL);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("witness timed out"); }));
  EXPECT_FALSE(journal_.Has("reply timed out"));
  clock_->AdvanceMilliseconds(2000);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("reply timed out"); }));
}

TEST_F(CTimedCallbackTest, DueCallbacksFireInKeyOrder) {
  timed_.Add(2, 9, Make("2/9"), 5);
  timed_.Add(1, 50, Make("1/50"), 5);
  timed_.Add(2, 3, Make("2/3"), 4);
  clock_->AdvanceMilliseconds(6000);
  ASSERT_TRUE(Eventually([&] { return journal_.Events().size() == 3; }));
  EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"1/50 timed out", "2/3 timed out", "2/9 timed out"}));
}

// Ids are signed: within a category a negative id comes first, when fired
// and when collected.
TEST_F(CTimedCallbackTest, NegativeIdsComeFirstWithinACategory) {
  auto zero = Make("2/0");
  auto minusOne = Make("2/-1");
  auto lowest = Make("2/min");
  auto one = Make("2/1");
  timed_.Add(2, 0, zero, 1);
  timed_.Add(2, -1, minusOne, 1);
  timed_.Add(2, 1, one, 1);
  timed_.Add(2, INT32_MIN, lowest, 1);
  timed_.Add(1, 5, Make("1/5"), 1);
  EXPECT_EQ(timed_.Collect(2), (std::vector<std::shared_ptr<CTimedCallbackBase>>{lowest, minusOne, zero, one}));
  clock_->AdvanceMilliseconds(1000);
  ASSERT_TRUE(Eventually([&] { return journal_.Events().size() == 5; }));
  EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"1/5 timed out", "2/min timed out", "2/-1 timed out",
                                                         "2/0 timed out", "2/1 timed out"}));
}

// A time-out handler runs without the service's lock: it may add a callback
// and take another back on the same service.
class ReArmingCallback : public CTimedCallbackBase {
 public:
  ReArmingCallback(CTimedCallback& owner, Journal& journal, std::shared_ptr<CTimedCallbackBase> next)
      : owner_(owner), journal_(journal), next_(std::move(next)) {}
  void OnTimedOut() override {
    owner_.Add(2, 100, next_, 1);
    const bool taken = owner_.Remove(2, 7) != nullptr;
    journal_.Add(taken ? "re-armed, 2/7 taken back" : "re-armed, 2/7 not found");
  }
  void OnCancelled() override {}

 private:
  CTimedCallback& owner_;
  Journal& journal_;
  const std::shared_ptr<CTimedCallbackBase> next_;
};

TEST_F(CTimedCallbackTest, ATimeOutHandlerMayAddAndRemoveOnItsOwnService) {
  timed_.Add(1, 1, std::make_shared<ReArmingCallback>(timed_, journal_, Make("next")), 1);
  timed_.Add(2, 7, Make("2/7"), 5);
  clock_->AdvanceMilliseconds(1000);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("re-armed, 2/7 taken back"); }));
  EXPECT_EQ(timed_.Size(), 1u);
  clock_->AdvanceMilliseconds(5000);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("next timed out"); }));
  EXPECT_FALSE(journal_.Has("2/7 timed out"));
}

// Counts its fires.
class CountingCallback : public CTimedCallbackBase {
 public:
  void OnTimedOut() override { ++fired; }
  void OnCancelled() override {}
  std::atomic<int> fired{0};
};

// A callback that falls due while its owner takes it back is either fired by
// the worker or returned to the taker, never both.
TEST_F(CTimedCallbackTest, ADueCallbackTakenBackIsFiredOrReturnedNeverBoth) {
  constexpr int kRuns = 200;
  std::vector<std::shared_ptr<CountingCallback>> callbacks;
  std::vector<bool> returned;
  for (int run = 0; run < kRuns; ++run) {
    auto callback = std::make_shared<CountingCallback>();
    callbacks.push_back(callback);
    timed_.Add(2, run, callback, 1);
    clock_->AdvanceMilliseconds(1000);
    // The worker looks at the clock every few milliseconds: the taker comes
    // a little later each run, so that it meets the worker's pass at
    // different points.
    for (int i = 0; i < (run % 50) * 40; ++i) std::this_thread::yield();
    const bool taken = timed_.Remove(2, run) != nullptr;
    returned.push_back(taken);
    // What the taker did not get, the worker has: it fires.
    if (!taken) ASSERT_TRUE(Eventually([&] { return callback->fired.load() == 1; })) << run;
  }
  // The worker is joined: nothing fires afterwards.
  timed_.Stop();
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(callbacks[run]->fired.load() + (returned[run] ? 1 : 0), 1) << run;
  }
}

TEST_F(CTimedCallbackTest, RemoveBeforeTheDeadlineKeepsItFromFiring) {
  auto callback = Make("reply");
  timed_.Add(2, 1, callback, 3);
  EXPECT_EQ(timed_.Remove(2, 1), callback);
  EXPECT_EQ(timed_.Remove(2, 1), nullptr);
  timed_.Add(2, 2, Make("witness"), 3);
  clock_->AdvanceMilliseconds(3000);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("witness timed out"); }));
  EXPECT_FALSE(journal_.Has("reply timed out"));
}

TEST_F(CTimedCallbackTest, ZeroSecondsNeverTimesOutAndIsCancelledByStop) {
  timed_.Add(1, 1, Make("forever"), 0);
  timed_.Add(2, 1, Make("soon"), 1);
  clock_->AdvanceMilliseconds(1000LL * 3600 * 24 * 365);
  ASSERT_TRUE(Eventually([&] { return journal_.Has("soon timed out"); }));
  EXPECT_EQ(timed_.Size(), 1u);
  timed_.Stop();
  EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"soon timed out", "forever cancelled"}));
}

TEST_F(CTimedCallbackTest, AddAfterStopIsCancelledAtOnce) {
  timed_.Stop();
  EXPECT_EQ(timed_.Add(2, 5, Make("late"), 3), (CTimedCallback::Key{0, 0}));
  EXPECT_EQ(journal_.Events(), std::vector<std::string>{"late cancelled"});
  EXPECT_EQ(timed_.Size(), 0u);
  EXPECT_EQ(timed_.Add(2, 6, nullptr, 3), (CTimedCallback::Key{0, 0}));
}

TEST_F(CTimedCallbackTest, EraseCollectAndReplace) {
  auto a = Make("a");
  auto b = Make("b");
  auto c = Make("c");
  timed_.Add(2, 7, a, 0);
  timed_.Add(1, 1, b, 0);
  timed_.Add(2, 3, c, 0);
  EXPECT_EQ(timed_.Collect(2), (std::vector<std::shared_ptr<CTimedCallbackBase>>{c, a}));
  EXPECT_EQ(timed_.Collect(3).size(), 0u);
  timed_.Erase(2, 3);
  EXPECT_EQ(timed_.Collect(2), (std::vector<std::shared_ptr<CTimedCallbackBase>>{a}));
  auto replacement = Make("a2");
  timed_.Add(2, 7, replacement, 0);
  EXPECT_EQ(timed_.Collect(2), (std::vector<std::shared_ptr<CTimedCallbackBase>>{replacement}));
  EXPECT_EQ(timed_.Size(), 2u);
}

TEST_F(CTimedCallbackTest, WorkerThreadIsNamed) {
  oxtest::LogCapture capture;
  CTimedCallback timed(oxhelper::MakeUtcClock(clock_));
  timed.Add(1, 1, Make("x"), 0);
  ASSERT_TRUE(Eventually([&] { return capture.Contains(L"Thread: TimedCallback", 70); }));
}

// A time-out handler that stops its owner runs on the worker itself: the
// thread must not try to join itself.
class StoppingCallback : public CTimedCallbackBase {
 public:
  StoppingCallback(CTimedCallback& owner, std::promise<void>& done) : owner_(owner), done_(done) {}
  void OnTimedOut() override {
    owner_.Stop();
    done_.set_value();
  }
  void OnCancelled() override {}

 private:
  CTimedCallback& owner_;
  std::promise<void>& done_;
};

TEST_F(CTimedCallbackTest, StopFromATimeOutHandlerDetachesTheWorker) {
  std::promise<void> done;
  timed_.Add(1, 1, std::make_shared<StoppingCallback>(timed_, done), 1);
  timed_.Add(1, 2, Make("pending"), 0);
  clock_->AdvanceMilliseconds(1000);
  done.get_future().get();
  EXPECT_TRUE(journal_.Has("pending cancelled"));
  EXPECT_EQ(timed_.Add(1, 3, Make("after"), 1), (CTimedCallback::Key{0, 0}));
}

// Blocks its handler until released, so that a Stop can overtake it.
class BlockingCallback : public CTimedCallbackBase {
 public:
  std::promise<void> entered;
  std::promise<void> release;
  void OnTimedOut() override {
    entered.set_value();
    release.get_future().wait();
  }
  void OnCancelled() override {}
};

TEST_F(CTimedCallbackTest, RemoveDuringStopDoesNotKeepTheWorkerAlive) {
  auto blocking = std::make_shared<BlockingCallback>();
  timed_.Add(1, 1, blocking, 1);
  clock_->AdvanceMilliseconds(1000);
  blocking->entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { timed_.Stop(); });
  // Stop has told the worker to end (or is about to); a Remove now must not
  // wake it into another round.
  ASSERT_TRUE(Eventually([&] { return timed_.Add(9, 9, Make("probe"), 1) == CTimedCallback::Key{0, 0}; }));
  timed_.Remove(1, 1);
  blocking->release.set_value();
  stopped.get();
}

// Time passes while the worker looks through its entries, and a busy machine
// makes that long. This clock moves on by itself once, between two reads of
// the worker with no wait between them (its look at the time before the scan,
// then its look when it starts waiting).
class ClockThatMovesDuringTheScan : public oxhelper::IUtcClock {
 public:
  ClockThatMovesDuringTheScan(std::shared_ptr<oxplatform::ManualClock> clock, std::int64_t stepMs)
      : clock_(clock), inner_(oxhelper::MakeUtcClock(clock)), stepMs_(stepMs), test_(std::this_thread::get_id()) {}
  boost::posix_time::ptime Now() const override { return inner_->Now(); }
  boost::posix_time::time_duration SteadyNow() const override {
    if (std::this_thread::get_id() != test_) {
      std::lock_guard lock(mutex_);
      if (readSinceWait_ && armed_) {
        armed_ = false;
        clock_->AdvanceMilliseconds(stepMs_);
      }
      readSinceWait_ = true;
    }
    return inner_->SteadyNow();
  }
  void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               const boost::posix_time::time_duration& remaining) const override {
    {
      std::lock_guard own(mutex_);
      readSinceWait_ = false;
      ++waits_;
    }
    inner_->WaitFor(condition, lock, remaining);
  }
  int Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }

 private:
  const std::shared_ptr<oxplatform::ManualClock> clock_;
  const std::shared_ptr<oxhelper::IUtcClock> inner_;
  const std::int64_t stepMs_;
  const std::thread::id test_;
  mutable std::mutex mutex_;
  mutable bool readSinceWait_ = false;
  mutable bool armed_ = false;
  mutable int waits_ = 0;
};

// The earliest deadline is where the worker's wait ends, however long its
// scan took: a wait for "deadline minus the time read before the scan" would
// end that much later.
TEST(CTimedCallbackDeadlineTest, TheTimeTheScanTakesDoesNotPutADeadlineOff) {
  auto platform = std::make_shared<oxplatform::ManualClock>();
  auto clock = std::make_shared<ClockThatMovesDuringTheScan>(platform, 5000);
  Journal journal;
  CTimedCallback timed(clock);
  timed.Add(1, 1, std::make_shared<RecordingCallback>(journal, "far"), 100);
  ASSERT_TRUE(Eventually([&] { return clock->Waits() > 0; }));
  clock->Arm();
  timed.Add(1, 2, std::make_shared<RecordingCallback>(journal, "near"), 10);  // due at 10 s
  ASSERT_TRUE(Eventually([&] { return platform->BootTimeNanoseconds() == 6'000'000'000ULL; }));  // the scan's 5 s
  platform->AdvanceMilliseconds(5000);
  EXPECT_TRUE(Eventually([&] { return journal.Has("near timed out"); }));
  EXPECT_FALSE(journal.Has("far timed out"));
  timed.Stop();
}

}  // namespace

}  // namespace oxtest::c_timed_callback_test
