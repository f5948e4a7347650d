/*
 * Checks when callback wrappers run their callback, on which thread, and that a stop holds even
 * for work already queued. Timer tests step a manual clock and poll their own io_context, so
 * repeats come only when the test moves time, while the callbacks land on the shared monitor
 * thread. That thread runs on its own, so the tests drain its queue or wait for a condition before
 * they check counts.
 */
#include "core/runtime/CPlatformCallbackWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/OXWorkerThread.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/ThreadManageriOS.h"
#include "platform/NotificationCenter.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

namespace oxtest::c_platform_callback_wrapper_test {

using oxhelper::CPlatformCallbackWrapper;
using oxhelper::CPlatformEventWrapper;
using oxhelper::CPlatformTimerWrapper;
using oxhelper::ThreadManageriOS;

// Waits until the monitor thread has run everything queued before.
void DrainMonitorThread() {
  std::promise<void> done;
  auto future = done.get_future();
  ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([&done] { done.set_value(); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// The threads the callback ran on, by name.
struct Calls {
  std::function<void()> Callback() {
    // The callback keeps a bare pointer to this object, so a Calls must outlive each wrapper that
    // may still run it.
    return [this] {
      std::lock_guard lock(mutex);
      threads.push_back(oxplatform::PlatformThread::currentThreadName());
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return threads.size();
  }
  std::vector<std::string> Threads() {
    std::lock_guard lock(mutex);
    return threads;
  }
  std::mutex mutex;
  std::vector<std::string> threads;
};

TEST(CPlatformCallbackWrapperTest, ATimerRunsAtOnceThenEachIntervalOnTheMonitorThread) {
  boost::asio::io_context io;
  auto clock = ManualClock::Create();
  Calls calls;
  auto wrapper = CPlatformTimerWrapper::initWithTimer(5.0, calls.Callback(), io, clock->Factory());
  // The first run needs no clock step. Waiting for the pending wait as well matters: a step taken
  // before the timer is armed would not count towards its 5 seconds.
  ASSERT_TRUE(Eventually([&] { return calls.Count() == 1 && clock->PendingWaits() == 1; }));
  for (std::size_t expected : {2u, 3u}) {
    // Each round splits the 5 second interval into 4 + 1: after 4 the count is still expected - 1
    // (1 in the first round), and the last second brings it to 2, then 3.
    clock->Advance(boost::posix_time::seconds(4));
    io.poll();
    // A poll that runs out of work leaves the io_context stopped, and later polls would run
    // nothing without this restart.
    io.restart();
    DrainMonitorThread();
    EXPECT_EQ(calls.Count(), expected - 1);
    clock->Advance(boost::posix_time::seconds(1));
    io.poll();
    io.restart();
    ASSERT_TRUE(Eventually([&] { return calls.Count() == expected; }));
  }
  EXPECT_EQ(calls.Threads(), (std::vector<std::string>(3, "MonitorThread")));
  EXPECT_EQ(clock->RequestedDelays().front(), boost::posix_time::seconds(5));
  // Stop: the timer goes, and with it its hold on the wrapper.
  std::weak_ptr<CPlatformTimerWrapper> weak = wrapper;
  wrapper->TryKillTimer();
  wrapper->RemoveCallback();
  wrapper->TryKillTimer();
  EXPECT_EQ(wrapper->timer(), nullptr);
  wrapper.reset();
  // Dropping the test's reference may not be enough: the poll lets a cancelled wait complete and
  // the drain lets queued tasks finish, as either could still hold the wrapper.
  io.poll();
  DrainMonitorThread();
  EXPECT_TRUE(weak.expired());
  clock->Advance(boost::posix_time::seconds(10));
  io.poll();
  DrainMonitorThread();
  EXPECT_EQ(calls.Count(), 3u);
}

TEST(CPlatformCallbackWrapperTest, AFireQueuedBeforeTheStopDoesNothing) {
  boost::asio::io_context io;
  auto clock = ManualClock::Create();
  Calls calls;
  auto wrapper = CPlatformTimerWrapper::initWithTimer(5.0, calls.Callback(), io, clock->Factory());
  ASSERT_TRUE(Eventually([&] { return calls.Count() == 1; }));
  // Hold the monitor thread, queue a fire behind it, stop, then let it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([released] { released.wait(); });
  // This fire waits behind the blocked task, so it runs only after the callback is gone; the count
  // stays at 1, from the run at the start.
  wrapper->TriggerOnMonitorThread();
  wrapper->TryKillTimer();
  wrapper->RemoveCallback();
  release.set_value();
  DrainMonitorThread();
  EXPECT_EQ(calls.Count(), 1u);
  // The stopped timer leaves the process's registry when its cancelled wait
  // has completed: left queued on this service, it would stay counted there.
  io.poll();
}

TEST(CPlatformCallbackWrapperTest, ACallbackMayRemoveItselfAndATriggerWithoutOneDoesNothing) {
  int runs = 0;
  std::shared_ptr<CPlatformCallbackWrapper> wrapper;
  wrapper = CPlatformCallbackWrapper::initWithCallback([&] {
    ++runs;
    wrapper->RemoveCallback();
  });
  wrapper->TriggerCallback();
  wrapper->TriggerCallback();
  wrapper->RemoveCallback();
  EXPECT_EQ(runs, 1);
}

TEST(CPlatformCallbackWrapperTest, AnEventWrapperSeesItsNameFromAnySenderUntilUnregistered) {
  const std::string name = "UIDeviceBatteryStateDidChangeNotification";
  Calls calls;
  auto wrapper = CPlatformEventWrapper::initWithEvent(name, calls.Callback());
  EXPECT_EQ(wrapper->eventName(), name);
  // Registration happens on the monitor thread, so a post made before this drain could go unseen.
  DrainMonitorThread();
  auto& center = oxplatform::NotificationCenter::DefaultCenter();
  // Observers run on the thread that posts, so a distinct name here tells direct delivery apart
  // from a hop to MonitorThread.
  oxplatform::PlatformThread::setCurrentThreadName("poster");
  const int sender = 0;
  center.PostNotification(name, &sender);
  center.PostNotification(name);
  center.PostNotification("UIDeviceBatteryLevelDidChangeNotification");
  EXPECT_EQ(calls.Threads(), (std::vector<std::string>{"poster", "poster"}));
  wrapper->UnregisterEvent();
  wrapper->UnregisterEvent();
  center.PostNotification(name);
  EXPECT_EQ(calls.Count(), 2u);
  // Unregistered before the monitor thread got to register it: never observes.
  Calls late;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([released] { released.wait(); });
  auto early = CPlatformEventWrapper::initWithEvent(name, late.Callback());
  early->UnregisterEvent();
  release.set_value();
  // The drain gives the held registration its turn, so the post below shows that it was abandoned
  // and not just late.
  DrainMonitorThread();
  center.PostNotification(name);
  EXPECT_EQ(late.Count(), 0u);
}

}  // namespace oxtest::c_platform_callback_wrapper_test
