/*
 * Checks how work reaches the main thread: at once, queued, delayed, or with the caller waiting
 * for the result. The fixture declares the test's own thread to be the main thread and runs the
 * main queue by hand, so a test decides when queued calls execute. Worker threads play the part of
 * the other callers. The static functions go through one installed instance, which a test must
 * install first and which the teardown removes. The dispatchers at the end are tested against a
 * recording instance and against a real io_context.
 */
#include "core/runtime/MainThreadCall.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/IOServiceStrandDispatcher.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCallDarwin.h"
#include "core/runtime/MainThreadDispatcher.h"
#include "platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace oxtest::main_thread_call_test {

namespace {

using oxshared::MainThreadCall;
using oxshared::MainThreadCallDarwin;

// Handed to each wait on the main queue, so that a lost call ends in a failed expectation and not
// in a test that hangs.
constexpr std::chrono::seconds kPatience(20);

class MainThreadCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Low enough for the lines at 200 and 300 that the tests look for.
    oxhelper::SetLogLevel(50);
    oxplatform::AdoptMainThread();
  }
  void TearDown() override {
    MainThreadCall::Reset();
    // Opens the loop again after a test that quit it.
    oxplatform::AdoptMainThread();
    // Runs last, so that a call still queued does not turn up while the next test pumps the queue.
    oxplatform::RunMainQueueUntilIdle();
  }
  // Made on the test's thread, the main thread.
  std::shared_ptr<MainThreadCallDarwin> Install(oxhelper::DeadlineTimerFactory timers = {}) {
    // The instance is both installed and returned: tests use the static functions through the slot
    // and call the Do... methods directly on the pointer.
    auto call = std::make_shared<MainThreadCallDarwin>(std::move(timers));
    MainThreadCall::Install(call);
    return call;
  }
  // Runs the main queue until the flag is set.
  static bool RunMainQueueUntilSet(const std::atomic<bool>& flag) {
    // The flag is atomic because a worker sets it while this thread polls it between calls.
    return oxplatform::RunMainQueueUntil([&] { return flag.load(); }, kPatience);
  }

  // Being a member, it exists before SetUp and records the whole test.
  LogCapture log;
};

TEST_F(MainThreadCallTest, DispatchRunsAtOnceOnTheMainThreadAndIsQueuedFromElsewhere) {
  Install();
  std::vector<std::string> ran;
  MainThreadCall::Dispatch([&] { ran.push_back("main"); });
  EXPECT_EQ(ran, std::vector<std::string>{"main"});
  EXPECT_TRUE(MainThreadCall::IsMainThreadCurrent());

  // Starts with the wrong answer, so the false checked below must have come from the worker.
  bool workerIsMain = true;
  std::thread worker([&] {
    workerIsMain = MainThreadCall::IsMainThreadCurrent();
    MainThreadCall::Dispatch([&] { ran.push_back("worker"); });
    MainThreadCall::Post([&] { ran.push_back("posted"); });
  });
  worker.join();
  EXPECT_FALSE(workerIsMain);
  // The worker has finished, yet its two calls have not run; they touch the vector only on the
  // main thread, which is why it needs no lock.
  EXPECT_EQ(ran.size(), 1u);
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"main", "worker", "posted"}));
}

TEST_F(MainThreadCallTest, ADelayedCallRunsOnALaterPassAfterItsDelay) {
  const auto call = Install();
  bool zero = false;
  // Even with a delay of 0 on the main thread the call is not made inline, unlike Dispatch; it
  // takes a pass of the queue.
  call->DoPostDelayed([&] { zero = true; }, 0);
  EXPECT_FALSE(zero);
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return zero; }, kPatience));

  // On the seam's timers: the delay counts, not the passes.
  const auto clock = ManualClock::Create();
  const auto timed = Install(clock->Factory());
  std::atomic<bool> later{false};
  std::thread worker([&] { timed->DoPostDelayed([&] { later = true; }, 500); });
  worker.join();
  // Passes of the queue do not bring the call closer: after this one and 499 of the 500
  // milliseconds the flag is still false, and the last millisecond completes the delay.
  oxplatform::RunMainQueueUntilIdle();
  clock->Advance(boost::posix_time::milliseconds(499));
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_FALSE(later);
  EXPECT_EQ(clock->RequestedDelays(), std::vector<boost::posix_time::time_duration>{boost::posix_time::milliseconds(500)});
  clock->Advance(boost::posix_time::milliseconds(1));
  EXPECT_TRUE(RunMainQueueUntilSet(later));
}

TEST_F(MainThreadCallTest, InvokingFromAWorkerWaitsForTheMainThreadAndReturnsItsValue) {
  const auto call = Install();
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::int32_t value = -1;
  std::int32_t empty = -1;
  std::thread::id ranOn;
  bool invoked = false;
  std::thread worker([&] {
    value = call->DoInvokeAndReturn([&] {
      ranOn = std::this_thread::get_id();
      return 42;
    });
    // An empty function is not called; the result turns from the initial -1 into 0.
    empty = call->DoInvokeAndReturn({});
    call->DoInvoke([&] { invoked = true; });
    done = true;
  });
  // Pumping has to come before the join. The worker is blocked until this thread runs its call, so
  // joining first would leave both threads waiting for each other.
  EXPECT_TRUE(RunMainQueueUntilSet(done));
  worker.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_EQ(empty, 0);
  EXPECT_TRUE(invoked);
  // On the main thread: inline.
  EXPECT_EQ(call->DoInvokeAndReturn([] { return 7; }), 7);
}

// Once the main loop has stopped nothing waits for it: the call is dropped
// and the caller goes on.
TEST_F(MainThreadCallTest, InvokingAfterTheMainLoopStoppedReturnsAtOnce) {
  const auto call = Install();
  oxplatform::QuitMainLoop();
  bool ran = false;
  std::int32_t value = -1;
  std::thread worker([&] {
    call->DoInvoke([&] { ran = true; });
    value = call->DoInvokeAndReturn([&] {
      ran = true;
      return 5;
    });
  });
  // Joining without pumping works here only because the invocations no longer wait.
  worker.join();
  EXPECT_FALSE(ran);
  // The 0 replaces the initial -1, so a caller receives a defined value for a dropped call, though
  // one it cannot tell from a real result of 0.
  EXPECT_EQ(value, 0);
  // One line for each dropped call, the same for both.
  const auto lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::make_pair(300, std::wstring(L"MainThreadCall::Invoke: main loop stopped, call dropped"))),
            2);
}

class RecordingCall : public MainThreadCall {
 public:
  void DoPost(Call call) override { calls.push_back("post"); }
  void DoPostDelayed(Call, std::uint32_t) override {}
  void DoDispatch(Call) override { calls.push_back("dispatch"); }
  void DoInvoke(Call) override {}
  std::int32_t DoInvokeAndReturn(ReturningCall) override { return 0; }
  bool DoIsMainThreadCurrent() const override { return true; }
  // The slot is empty by now, and its mutex free.
  void OnRemoved() override { removedFromEmptySlot = MainThreadCall::GetInstance() == nullptr; }
  std::vector<std::string> calls;
  bool removedFromEmptySlot = false;
};

TEST_F(MainThreadCallTest, AfterTheResetEveryHandOverIsDroppedWithALine) {
  const auto recording = std::make_shared<RecordingCall>();
  MainThreadCall::Install(recording);
  MainThreadCall::Post([] {});
  MainThreadCall::Dispatch([] {});
  EXPECT_EQ(recording->calls, (std::vector<std::string>{"post", "dispatch"}));

  MainThreadCall::Reset();
  EXPECT_TRUE(recording->removedFromEmptySlot);
  bool ran = false;
  MainThreadCall::Post([&] { ran = true; });
  MainThreadCall::Dispatch([&] { ran = true; });
  // Without an instance the answer is false even on the thread that was adopted as the main one.
  EXPECT_FALSE(MainThreadCall::IsMainThreadCurrent());
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_FALSE(ran);
  // The count stays at the two calls made before the reset, so nothing reaches the removed
  // instance although the test still holds it.
  EXPECT_EQ(recording->calls.size(), 2u);
  EXPECT_TRUE(log.Contains(L"MainThreadCall::Post: The instance is already gone.", 200));
  EXPECT_TRUE(log.Contains(L"MainThreadCall::Dispatch: The instance is already gone.", 200));
  EXPECT_TRUE(log.Contains(L"MainThreadCall::IsMainThreadCurrent: The instance is already gone.", 200));
}

TEST_F(MainThreadCallTest, AnOperationObjectRunsItsOperationOnce) {
  int runs = 0;
  auto operation = oxshared::MainThreadOperationObject::WithMainThreadOperation([&] { ++runs; });
  operation.start();
  operation.start();
  EXPECT_EQ(runs, 1);
  // A plain operation has no value to give, and this one is already used up, so the result is 0
  // and the counter stays at 1.
  EXPECT_EQ(operation.startAndReturn(), 0);

  auto returning = oxshared::MainThreadOperationObject::WithMainThreadReturnOperation([&] { return ++runs; });
  // The counter goes from 1 to 2 and that value is returned. The second start finds the operation
  // spent and gives 0 without counting further.
  EXPECT_EQ(returning.startAndReturn(), 2);
  EXPECT_EQ(returning.startAndReturn(), 0);
  EXPECT_EQ(runs, 2);
}

// ---- the dispatchers -------------------------------------------------------------------

TEST_F(MainThreadCallTest, TheMainThreadDispatcherIsMadeOnceAndHandsOverThroughTheMainThreadCall) {
  // Eight threads race for the first GetInstance. Each writes its own element, so the vector needs
  // no lock, and the set shrinks to one entry if they all got the same object.
  std::vector<std::shared_ptr<oxshared::MainThreadDispatcher>> seen(8);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    askers.emplace_back([&seen, i] { seen[i] = oxshared::MainThreadDispatcher::GetInstance(); });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(std::set<std::shared_ptr<oxshared::MainThreadDispatcher>>(seen.begin(), seen.end()).size(), 1u);

  const auto dispatcher = seen[0];
  const auto recording = std::make_shared<RecordingCall>();
  // Installed after the dispatcher was obtained, which shows that the dispatcher looks up the
  // current instance when it is used and does not hold on to an earlier one.
  MainThreadCall::Install(recording);
  dispatcher->Post([] {});
  dispatcher->Dispatch([] {});
  EXPECT_TRUE(dispatcher->IsCurrent());
  EXPECT_EQ(recording->calls, (std::vector<std::string>{"post", "dispatch"}));
}

TEST_F(MainThreadCallTest, AStrandDispatcherRunsInlineOnlyInsideItsStrand) {
  boost::asio::io_context io;
  oxguibackend::IOServiceStrandDispatcher strand(io);
  std::vector<std::string> order;
  strand.Post([&] {
    order.push_back("outer begins");
    EXPECT_TRUE(strand.IsCurrent());
    // Already inside the strand, so this runs before "outer ends" and also overtakes "pending",
    // which was queued before the handler started.
    strand.Dispatch([&] { order.push_back("inline"); });
    order.push_back("outer ends");
  });
  strand.Post([&] { order.push_back("pending"); });
  EXPECT_FALSE(strand.IsCurrent());
  // The caller is not in the strand, so this dispatch behaves like a post and lines up behind
  // "pending". Nothing has run until io.run() below.
  strand.Dispatch([&] { order.push_back("from outside"); });
  EXPECT_TRUE(order.empty());
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inline", "outer ends", "pending", "from outside"}));
}

}  // namespace

}  // namespace oxtest::main_thread_call_test
