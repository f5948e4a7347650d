/*
 * Drives timers by hand through their whole life: scheduling, pausing, stopping, failing handlers
 * and release of what a handler holds. A test builds timers with Make, then calls Advance, which
 * moves the manual clock and polls the service so that due handlers run before it returns. The
 * registry of running timers is static, hence shared by the tests, so TearDown stops what is left
 * and expects a count of zero. The last test stops its timers on a second thread, so that a
 * deadlock can be noticed.
 */
#include "core/runtime/RecurringTimer.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oxtest::recurring_timer_test {

namespace {

namespace pt = boost::posix_time;
using oxhelper::RecurringTimer;

// The timers wait on a clock the test advances; their handlers run on the
// test's thread when it runs the service.
class RecurringTimerTest : public ::testing::Test {
 protected:
  // Run comes between StopAll and the count so that completions already queued are handled before
  // the registry is checked.
  void TearDown() override {
    RecurringTimer::StopAll();
    Run();
    EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u);
  }
  void Run() {
    // An io_context that has run out of work is stopped, and poll would then return without
    // running anything until restart is called.
    io_.restart();
    io_.poll();
  }
  void Advance(const pt::time_duration& by) {
    // The clock moves first, so that the waits that fall due are ready when the service is polled.
    clock_->Advance(by);
    Run();
  }
  std::shared_ptr<RecurringTimer> Make(RecurringTimer::Handler handler, const pt::time_duration& interval,
                                       bool startNow, bool recurring) {
    return RecurringTimer::Create(io_, std::move(handler), interval, startNow, recurring, clock_->Factory());
  }

  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
};

TEST_F(RecurringTimerTest, NextCallStartsAnIntervalAfterTheHandlerEnded) {
  int calls = 0;
  auto timer = Make(
      [&] {
        ++calls;
        clock_->Advance(pt::milliseconds(15));  // a handler that takes longer than the interval
      },
      pt::milliseconds(10), true, true);
  // The first call is due at 10 ms and moves the clock to 25, so the next is due at 35: nothing at
  // 34, a call at 35. A wait armed before the handler ran would have been due at 20 and already
  // over.
  Advance(pt::milliseconds(10));
  EXPECT_EQ(calls, 1);
  Advance(pt::milliseconds(9));
  EXPECT_EQ(calls, 1) << "the interval counts from the end of the handler";
  Advance(pt::milliseconds(1));
  EXPECT_EQ(calls, 2);
  // The delay asked for stays at the full 10 ms; the handler's 15 ms are not deducted from it.
  EXPECT_THAT(clock_->RequestedDelays(), ::testing::Each(pt::milliseconds(10)));
}

TEST_F(RecurringTimerTest, PauseKeepsTheHandlerAndStopReleasesIt) {
  int calls = 0;
  auto captured = std::make_shared<int>(0);
  const std::weak_ptr<int> held = captured;
  auto timer = Make([&calls, captured] { ++calls; }, pt::seconds(1), true, true);
  // From here the handler's copy is the only owner, so held expires exactly when the handler is
  // destroyed.
  captured.reset();
  // One step for each call: the next wait is armed only after a handler has run, so a single step
  // of two seconds would give one call.
  Advance(pt::seconds(1));
  Advance(pt::seconds(1));
  EXPECT_EQ(calls, 2);

  timer->Pause();
  Run();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u) << "a paused timer leaves the registry";
  Advance(pt::seconds(5));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(held.expired());
  timer->Start();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 1u);
  Advance(pt::seconds(1));
  EXPECT_EQ(calls, 3) << "resumed with the same handler";

  timer->Stop();
  // Checked before Run, so the release has to happen inside Stop and not in a later completion.
  EXPECT_TRUE(held.expired()) << "the handler is released at once";
  Run();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u);
  timer->Start();  // runs, but there is nothing left to call
  Advance(pt::seconds(1));
  Advance(pt::seconds(1));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 1u);
  // The timer without a handler still re-arms itself: after two intervals it is registered and has
  // one wait outstanding.
  EXPECT_EQ(clock_->PendingWaits(), 1u);
}

TEST_F(RecurringTimerTest, OneShotTimerFiresOnceAndLeavesTheRegistry) {
  int calls = 0;
  auto timer = Make([&] { ++calls; }, pt::seconds(1), false, false);
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u) << "not started yet";
  timer->Start();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 1u);
  Advance(pt::seconds(1));
  // The second interval would bring another call if the one-shot timer had armed itself again.
  Advance(pt::seconds(1));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u);
  EXPECT_EQ(clock_->PendingWaits(), 0u);
  timer->Start();  // a one-shot timer may be started again
  Advance(pt::seconds(1));
  EXPECT_EQ(calls, 2);
}

TEST_F(RecurringTimerTest, StopAllStopsEveryTimer) {
  int calls = 0;
  std::vector<std::shared_ptr<RecurringTimer>> timers;
  // The vector keeps the timers alive, so the missing calls below are due to StopAll and not to
  // their destruction.
  for (int i = 0; i < 3; ++i) timers.push_back(Make([&] { ++calls; }, pt::seconds(2), true, true));
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 3u);
  RecurringTimer::StopAll();
  Run();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u);
  // Five times the interval, enough for a timer that was still running to show itself.
  Advance(pt::seconds(10));
  EXPECT_EQ(calls, 0);
}

TEST_F(RecurringTimerTest, IntervalChangeTakesEffectAtTheNextScheduling) {
  int calls = 0;
  auto timer = Make([&] { ++calls; }, pt::hours(1), true, true);
  timer->SetInterval(pt::milliseconds(250));
  Advance(pt::milliseconds(250));
  EXPECT_EQ(calls, 0) << "the wait already armed keeps its hour";
  // Completes the first hour. That call arms the next wait with 250 ms, so the second call comes
  // at one hour and 250 ms, not at 249.
  Advance(pt::hours(1) - pt::milliseconds(250));
  EXPECT_EQ(calls, 1);
  Advance(pt::milliseconds(249));
  EXPECT_EQ(calls, 1);
  Advance(pt::milliseconds(1));
  EXPECT_EQ(calls, 2);
  // One delay for the start and one after each of the two calls.
  EXPECT_THAT(clock_->RequestedDelays(),
              ::testing::ElementsAre(pt::hours(1), pt::milliseconds(250), pt::milliseconds(250)));
}

TEST_F(RecurringTimerTest, ThrowingHandlerIsLoggedAndTheTimerGoesOn) {
  oxtest::LogCapture capture;
  int calls = 0;
  auto timer = Make(
      [&] {
        ++calls;
        throw std::runtime_error("tick failed");
      },
      pt::seconds(1), true, true);
  // An exception that left the handler would come out of poll and end the test here; three calls
  // show that the timer re-armed after each throw.
  for (int i = 0; i < 3; ++i) Advance(pt::seconds(1));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(capture.Contains(L"exception: tick failed", 300));
}

// Runs the action on a thread of its own. An action that does not return
// within a minute is a deadlock: the locks it holds would hang every later
// test, so the program ends there.
void ReturnsOrEnd(std::function<void()> action, const char* what) {
  // Shared with the thread, so the promise outlives whichever side finishes first.
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  // Detached because joining a deadlocked thread would hang the test as well; the wait on the
  // future has a limit instead.
  std::thread([action = std::move(action), done]() mutable {
    action();
    action = nullptr;  // what it holds goes before the test goes on
    done->set_value();
  }).detach();
  if (returned.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return;
  ADD_FAILURE() << what << " did not return: deadlock";
  // _Exit runs no destructors or exit handlers and need not flush streams, so the failure message
  // is written out first.
  std::fflush(stdout);
  std::_Exit(1);
}

// The handler holds the owner of its timer: releasing the handler destroys the
// owner, whose destructor stops that timer again and hands a last job to a new
// one-shot timer.
TEST_F(RecurringTimerTest, HandlerThatOwnsItsOwnerIsReleasedOutsideTheLocks) {
  // Owner, timer and handler form a ring: the owner holds the timer, the timer its handler, and
  // the handler the owner. Stopping breaks it by dropping the handler. The destructor then
  // re-enters the timer and the registry, which could block forever if either lock were still
  // held.
  struct Owner {
    std::shared_ptr<RecurringTimer> timer;
    std::function<void()> startLastJob;
    ~Owner() {
      timer->Stop();
      startLastJob();
    }
  };
  const std::pair<const char*, std::function<void(RecurringTimer&)>> stops[] = {
      {"Stop", [](RecurringTimer& timer) { timer.Stop(); }},
      {"StopAll", [](RecurringTimer&) { RecurringTimer::StopAll(); }},
  };
  for (const auto& entry : stops) {
    const char* name = entry.first;
    const std::function<void(RecurringTimer&)>& stop = entry.second;
    SCOPED_TRACE(name);
    auto lastJobs = std::make_shared<std::vector<std::shared_ptr<RecurringTimer>>>();
    auto owner = std::make_shared<Owner>();
    // The new timer goes into a vector outside the owner, so it survives the owner's destruction.
    owner->startLastJob = [this, lastJobs] {
      lastJobs->push_back(Make([] {}, pt::seconds(1), true, false));
    };
    // The handler does nothing when called; it is there for the reference it captures.
    owner->timer = Make([owner] {}, pt::seconds(1), true, true);
    const std::weak_ptr<Owner> watched = owner;
    // This copy keeps the timer alive while its owner is destroyed in the middle of the stop.
    std::shared_ptr<RecurringTimer> timer = owner->timer;
    owner.reset();
    ReturnsOrEnd([&stop, timer] { stop(*timer); }, name);
    EXPECT_TRUE(watched.expired());
    // One entry means that the destructor ran once and got through creating a timer.
    EXPECT_EQ(lastJobs->size(), 1u);
    // The last job is started at creation, so it is stopped here to give the next round an empty
    // registry.
    RecurringTimer::StopAll();
    Run();
  }
}

}  // namespace

}  // namespace oxtest::recurring_timer_test
