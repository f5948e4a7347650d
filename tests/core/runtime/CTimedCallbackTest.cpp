#include "core/runtime/CTimedCallback.h"

#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace

}  // namespace oxtest::c_timed_callback_test
