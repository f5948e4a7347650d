/*
 * Checks the life of a worker thread: blocks run on its run loop until it is cancelled or the loop
 * has no sources left, and then a notification is posted through the main queue. The fixture
 * replaces the poster by one that records what it receives. Each test therefore starts a thread,
 * ends its loop, runs the main queue until the notification arrives, and waits for the thread to
 * release its object before it looks at the results.
 */
#include "core/runtime/OXWorkerThread.h"

#include "platform/MainQueue.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>

namespace oxtest::ox_worker_thread_test {

namespace {

// The mutex guards the name, object and dictionary; the count is atomic so that the wait can poll
// it without the lock.
struct Posted {
  std::mutex mutex;
  std::string name;
  std::shared_ptr<OXWorkerThread> object;
  OXWorkerThread::UserInfoDictionary userInfo;
  std::atomic<int> count{0};
};

class OXWorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OXWorkerThread::SetNotificationPoster([this](const std::string& name, const std::shared_ptr<OXWorkerThread>& object,
                                                 const OXWorkerThread::UserInfoDictionary& userInfo) {
      std::lock_guard lock(posted_.mutex);
      posted_.name = name;
      posted_.object = object;
      posted_.userInfo = userInfo;
      // Raised after the fields are stored, so a waiter that sees the count above zero finds the
      // fields filled in.
      ++posted_.count;
    });
  }
  // The poster holds a pointer to this fixture and must be removed before the fixture is
  // destroyed.
  void TearDown() override { OXWorkerThread::SetNotificationPoster({}); }
  bool WaitForNotification() {
    // The main queue has to be run here: the notification is delivered on it, and a plain blocking
    // wait would keep it from arriving.
    return oxplatform::RunMainQueueUntil([&] { return posted_.count.load() > 0; }, std::chrono::seconds(20));
  }
  // The detached thread holds its object until its last step; a test that
  // ended before that would leave the object to the leak check at exit.
  bool ThreadLetGo(const std::shared_ptr<OXWorkerThread>& thread) {
    if (!thread->waitUntilFinished(std::chrono::seconds(20))) return false;
    return oxtest::Eventually([&] {
      std::lock_guard lock(posted_.mutex);
      // One reference belongs to the test, and a second one to the recorded notification if it
      // holds this thread. Anything above that is still held by the thread or by a block.
      return thread.use_count() <= 1 + (posted_.object == thread ? 1 : 0);
    });
  }
  Posted posted_;
};

TEST_F(OXWorkerThreadTest, CancelEndsTheRunLoopAndPostsWtStoppedOnTheMainQueue) {
  auto thread = std::make_shared<OXWorkerThread>();
  EXPECT_EQ(thread->threadName(), "OXWorkerThread");
  EXPECT_FALSE(thread->stopRunloop());
  auto owner = std::make_shared<int>(7);
  thread->setUserInfo(owner);
  thread->setThreadName("Monitoring Thread");
  std::string seenName;
  thread->start();
  // The block refers to a local variable, which is read only after ThreadLetGo, when the block can
  // no longer be running. Queued before cancel, it still runs.
  thread->performOnThread([&] { seenName = oxplatform::PlatformThread::currentThreadName(); });
  thread->cancel();
  thread->cancel();  // the second call only marks the thread cancelled again
  EXPECT_TRUE(thread->isCancelled());
  EXPECT_TRUE(thread->stopRunloop());
  ASSERT_TRUE(WaitForNotification());
  ASSERT_TRUE(ThreadLetGo(thread));
  EXPECT_EQ(seenName, "Monitoring Thread");
  std::lock_guard lock(posted_.mutex);
  // Two calls to cancel must lead to a single notification.
  EXPECT_EQ(posted_.count.load(), 1);
  EXPECT_EQ(posted_.name, "WtStopped");
  EXPECT_EQ(posted_.object, thread);
  ASSERT_EQ(posted_.userInfo.count("WtRef"), 1u);
  EXPECT_EQ(posted_.userInfo.at("WtRef"), owner);
  EXPECT_EQ(thread->timer(), nullptr);
}

TEST_F(OXWorkerThreadTest, WithoutUserInfoTheDictionaryIsEmpty) {
  auto thread = std::make_shared<OXWorkerThread>();
  thread->start();
  thread->cancel();
  ASSERT_TRUE(WaitForNotification());
  ASSERT_TRUE(ThreadLetGo(thread));
  std::lock_guard lock(posted_.mutex);
  EXPECT_TRUE(posted_.userInfo.empty());
}

TEST_F(OXWorkerThreadTest, RunLoopWithoutSourcesEndsTheThread) {
  auto thread = std::make_shared<OXWorkerThread>();
  thread->start();
  // Remove the keep-alive timer on the thread itself: the loop runs out of sources.
  thread->performOnThread([thread] { thread->timer()->Invalidate(); });
  ASSERT_TRUE(WaitForNotification());
  EXPECT_TRUE(thread->stopRunloop());
  // The loop ended for lack of sources, so it counts as stopped without the thread being marked as
  // cancelled.
  EXPECT_FALSE(thread->isCancelled());
  ASSERT_TRUE(ThreadLetGo(thread));
}

TEST_F(OXWorkerThreadTest, ExceptionsEscapingBlocksAreLoggedAndTheThreadGoesOn) {
  oxtest::LogCapture capture;
  auto thread = std::make_shared<OXWorkerThread>();
  thread->setThreadName("Throwing Thread");
  thread->start();
  thread->performOnThread([] { throw std::runtime_error("block failed"); });
  // An int is not derived from std::exception, so this reaches the separate branch that logs an
  // unknown exception without a message text.
  thread->performOnThread([] { throw 7; });
  std::atomic<bool> ranAfter{false};
  // Queued behind both throwing blocks, so it can set the flag only if the loop survived them.
  thread->performOnThread([&] { ranAfter = true; });
  thread->cancel();
  ASSERT_TRUE(WaitForNotification());
  ASSERT_TRUE(ThreadLetGo(thread));
  EXPECT_TRUE(ranAfter.load());
  EXPECT_TRUE(capture.Contains(L"RunLoop: block on Throwing Thread exception: block failed", 300));
  EXPECT_TRUE(capture.Contains(L"RunLoop: block on Throwing Thread threw an unknown exception", 300));
}

}  // namespace

}  // namespace oxtest::ox_worker_thread_test
