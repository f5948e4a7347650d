/*
 * Checks how a run loop, its timers, the main queue and a platform thread execute blocks and how
 * each ends. A loop's run tells by its result whether it ran out of sources, was stopped or
 * reached its time limit. The last test makes each of these throw and collects the reports through
 * the process-wide escaped exception reporter, which RecordedEscapes installs and removes.
 */
#include "platform/RunLoop.h"

#include "platform/MainQueue.h"
#include "platform/PlatformThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::run_loop_test {

namespace {

using oxplatform::RunLoop;
using oxplatform::RunLoopTimer;

TEST(RunLoop, FinishesWithoutSources) {
  RunLoop loop;
  EXPECT_EQ(loop.RunInDefaultMode(10.0), RunLoop::RunResult::Finished);
}

TEST(RunLoop, RunsQueuedBlocksAndStops) {
  auto loop = std::make_shared<RunLoop>();
  std::vector<int> order;
  loop->Perform([&] { order.push_back(1); });
  loop->Perform([&] {
    order.push_back(2);
    // Stop takes effect as soon as this block returns: block 3 stays queued and runs in the next
    // call, which is not stopped by the earlier request and ends as Finished.
    loop->Stop();
  });
  loop->Perform([&] { order.push_back(3); });
  EXPECT_EQ(loop->RunInDefaultMode(10.0), RunLoop::RunResult::Stopped);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(loop->RunInDefaultMode(10.0), RunLoop::RunResult::Finished);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, RepeatingTimerFiresUntilInvalidated) {
  // A thread of its own gives the timer a fresh current loop, so nothing but this timer keeps that
  // loop running.
  std::thread worker([] {
    std::atomic<int> fired{0};
    std::shared_ptr<RunLoopTimer> timer;
    // The block captures the variable by reference and uses it only when it fires, inside
    // RunInDefaultMode below, when the assignment is long done.
    timer = RunLoopTimer::ScheduledRepeating(0.001, [&] {
      if (++fired == 3) timer->Invalidate();
    });
    EXPECT_TRUE(RunLoop::Current()->HasSources());
    // The 30 seconds are only a bound for failure; the third firing invalidates the timer, and the
    // loop then has no source left and finishes.
    EXPECT_EQ(RunLoop::Current()->RunInDefaultMode(30.0), RunLoop::RunResult::Finished);
    EXPECT_EQ(fired.load(), 3);
    EXPECT_FALSE(timer->IsValid());
  });
  worker.join();
}

TEST(RunLoop, TimesOutWithASourceLeft) {
  auto loop = std::make_shared<RunLoop>();
  // Due in an hour, so it cannot fire within 0.01 s, yet it counts as a source and keeps the loop
  // from finishing until it is invalidated.
  auto timer = std::make_shared<RunLoopTimer>(3600.0, [] {});
  loop->AddTimer(timer);
  EXPECT_EQ(loop->RunInDefaultMode(0.01), RunLoop::RunResult::TimedOut);
  timer->Invalidate();
  EXPECT_EQ(loop->RunInDefaultMode(0.01), RunLoop::RunResult::Finished);
}

TEST(MainQueue, PostedBlocksRunOnlyWhenTheQueueRuns) {
  std::atomic<int> ran{0};
  oxplatform::PostToMainQueue([&] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(oxplatform::RunMainQueueOnce(), 1u);
  EXPECT_EQ(ran.load(), 1);
}

TEST(PlatformThread, RunsMainOnItsOwnThreadOnce) {
  struct Counting : oxplatform::PlatformThread {
    std::atomic<int> runs{0};
    std::thread::id id;
    void main() override {
      id = std::this_thread::get_id();
      ++runs;
    }
  };
  auto thread = std::make_shared<Counting>();
  thread->start();
  thread->start();
  // The id is a plain member written on the other thread, so it must not be read before the wait
  // has succeeded.
  ASSERT_TRUE(thread->waitUntilFinished(std::chrono::seconds(20)));
  EXPECT_TRUE(thread->isFinished());
  EXPECT_EQ(thread->runs.load(), 1);
  EXPECT_NE(thread->id, std::this_thread::get_id());
}

// What the platform reported as escaped, as "where: what".
class RecordedEscapes {
 public:
  RecordedEscapes() {
    oxplatform::SetEscapedExceptionReporter([this](const std::string& where, std::exception_ptr error) {
      // Stays as it is for a thrown value that is no std::exception, such as the int the timer
      // throws below.
      std::string what = "unknown";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      // A report arrives on the thread where the exception escaped, which may not be the one that
      // calls Reports.
      std::lock_guard lock(mutex_);
      reports_.push_back(where + ": " + what);
    });
  }
  // The reporter holds a bare pointer to this object, so it must be gone before the object is.
  ~RecordedEscapes() { oxplatform::SetEscapedExceptionReporter({}); }
  std::vector<std::string> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

// A block, a timer or a thread's body that throws is reported; the loop, the
// queue and the thread go on.
TEST(EscapedExceptions, AreReportedAndTheThreadGoesOn) {
  RecordedEscapes escaped;

  auto loop = std::make_shared<RunLoop>();
  int ran = 0;
  loop->Perform([] { throw std::runtime_error("block"); });
  loop->Perform([&] { ++ran; });
  std::shared_ptr<RunLoopTimer> timer;
  timer = std::make_shared<RunLoopTimer>(0.001, [&] {
    // Has to come before the throw, which leaves the block; a timer still valid could keep the
    // loop from finishing.
    timer->Invalidate();
    throw 1;
  });
  loop->AddTimer(timer);
  EXPECT_EQ(loop->RunInDefaultMode(30.0), RunLoop::RunResult::Finished);
  EXPECT_EQ(ran, 1);

  oxplatform::PostToMainQueue([] { throw std::logic_error("main"); });
  oxplatform::PostToMainQueue([&] { ++ran; });
  // The block that threw is counted as well as the one after it.
  EXPECT_EQ(oxplatform::RunMainQueueOnce(), 2u);
  EXPECT_EQ(ran, 2);

  struct Throwing : oxplatform::PlatformThread {
    void main() override { throw std::runtime_error("body"); }
  };
  auto thread = std::make_shared<Throwing>();
  thread->start();
  ASSERT_TRUE(thread->waitUntilFinished(std::chrono::seconds(20)));

  EXPECT_THAT(escaped.Reports(), ::testing::ElementsAre("RunLoop: block: block", "RunLoop: timer: unknown",
                                                        "MainQueue: block: main", "PlatformThread::main(): body"));
}

}  // namespace

}  // namespace oxtest::run_loop_test
