/*
 * Hands blocks from other threads to the main thread and checks order, waiting and quitting.
 * Posting returns without waiting, while PerformOnMainThreadAndWait returns once its block has run
 * or the loop has quit. Queued blocks run while the main thread runs the loop or drains the queue.
 * A quit closes the queue until AdoptMainThread opens it again, which the fixture does around each
 * test.
 */
#include "platform/MainQueue.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::main_queue_test {

using namespace oxplatform;

// Tells the thread it is destroyed on.
struct Capture {
  std::thread::id* releasedOn;
  ~Capture() { *releasedOn = std::this_thread::get_id(); }
};

class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { AdoptMainThread(); }
  void TearDown() override {
    // The test may have quit the loop, so the queue is opened first and then drained, leaving no
    // block for the next test.
    AdoptMainThread();
    RunMainQueueUntilIdle();
  }
};

TEST_F(MainQueueTest, BlocksFromFourPostersRunOnTheMainLoopInEachPostersOrder) {
  constexpr int kPosters = 4;
  constexpr int kBlocks = 1000;
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> offMain{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kBlocks; ++i) {
        // p and i are copied because the block may run after the loop has moved on or the poster
        // has ended.
        PostToMainQueue([&, p, i] {
          if (!IsMainThread()) ++offMain;
          seen[p].push_back(i);  // only the main thread touches it
          ++ran;
        });
      }
    });
  }
  // A quit drops what is still queued, so the quitter waits until all 4000 blocks have run.
  std::thread quitter([&] {
    while (ran.load() < kPosters * kBlocks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(IsMainThread());
    QuitMainLoop();
  });
  RunMainLoop();  // returns once the quitter has quit it
  for (auto& t : posters) t.join();
  quitter.join();
  EXPECT_TRUE(MainLoopHasQuit());
  EXPECT_EQ(offMain.load(), 0);
  // Order holds within one poster; blocks of different posters may interleave freely.
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
}

TEST_F(MainQueueTest, AQuitDropsWhatIsQueuedAndWhatComesLaterAndAWaitingHandOverGivesUp) {
  std::thread::id queuedReleasedOn, lateReleasedOn, givenUpReleasedOn;
  bool queuedRan = false;
  {
    auto capture = std::make_shared<Capture>(Capture{&queuedReleasedOn});
    PostToMainQueue([capture, &queuedRan] { queuedRan = true; });
  }
  std::atomic<bool> waiting{false};
  bool handOverResult = true;
  bool handOverRan = false;
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    auto capture = std::make_shared<Capture>(Capture{&givenUpReleasedOn});
    waiting = true;
    // The block holds the only reference.
    handOverResult =
        PerformOnMainThreadAndWait([capture = std::move(capture), &handOverRan] { handOverRan = true; });
  });
  while (!waiting) std::this_thread::yield();
  // The flag is set just before the hand-over call, so the pause gives the worker time to be
  // waiting inside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The main thread runs no loop here, so the quit itself has to release the waiting worker.
  std::thread quitter([] { QuitMainLoop(); });
  quitter.join();
  worker.join();
  EXPECT_FALSE(handOverResult);
  EXPECT_FALSE(handOverRan);
  EXPECT_EQ(givenUpReleasedOn, workerId);
  EXPECT_FALSE(queuedRan);
  EXPECT_NE(queuedReleasedOn, std::thread::id());  // released by the quit, not kept

  {
    auto capture = std::make_shared<Capture>(Capture{&lateReleasedOn});
    PostToMainQueue([capture] {});
  }
  EXPECT_EQ(lateReleasedOn, std::this_thread::get_id());  // dropped at once
  EXPECT_EQ(RunMainQueueUntilIdle(), 0u);
  // On the main thread the block would normally run inline, but after a quit it is refused there
  // too.
  EXPECT_FALSE(PerformOnMainThreadAndWait([] {}));

  AdoptMainThread();  // open again
  EXPECT_FALSE(MainLoopHasQuit());
  int count = 0;
  PostToMainQueue([&] { ++count; });
  EXPECT_EQ(RunMainQueueUntilIdle(), 1u);
  EXPECT_EQ(count, 1);
}

TEST_F(MainQueueTest, AHandOverFromAWorkerRunsOnTheMainThreadAndInlineThere) {
  bool sawMain = false;
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    result = PerformOnMainThreadAndWait([&] { sawMain = IsMainThread(); });
    done = true;
  });
  // The worker waits for the main thread, so the queue must run before the join; joining first
  // would block both for good.
  ASSERT_TRUE(RunMainQueueUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(sawMain);
  int inline_ = 0;
  EXPECT_TRUE(PerformOnMainThreadAndWait([&] { ++inline_; }));
  EXPECT_EQ(inline_, 1);  // ran before returning, without the queue
}

TEST_F(MainQueueTest, UntilIdleRunsBlocksPostedByBlocksButNeverWaitsForATimer) {
  // The wait ends in an hour, so a drain that waited for it would break the one-minute bound
  // below.
  boost::asio::steady_timer timer(MainQueue(), std::chrono::hours(1));
  bool fired = false;
  timer.async_wait([&](const boost::system::error_code& error) { fired = !error; });
  std::vector<int> order;
  PostToMainQueue([&] {
    order.push_back(1);
    PostToMainQueue([&] { order.push_back(3); });
  });
  // Queued before the first block runs, so it comes ahead of the block which that one posts: 1, 2,
  // 3.
  PostToMainQueue([&] { order.push_back(2); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunMainQueueUntilIdle(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(fired);
  // Cancelling completes the wait with an error, so the handler runs in the next drain, while
  // fired still exists, and leaves it false.
  timer.cancel();
  RunMainQueueUntilIdle();
  EXPECT_FALSE(fired);
}

}  // namespace oxtest::main_queue_test
