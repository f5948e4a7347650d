/*
 * Tests an event whose state is a number: 0 while unset, 2 after a time-out, otherwise the value
 * passed to Set. A wait returns that number, and an auto-reset event then goes back to 0 while a
 * manual one keeps it until Reset. Time comes from an exchangeable clock, so most long waits here
 * pass without real delay.
 */
#include "core/runtime/CEvent.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace oxtest::c_event_test {

namespace {

namespace pt = boost::posix_time;
using oxhelper::CEvent;

TEST(CEvent, ZeroWaitOnAnUnsetEventTimesOutAtOnce) {
  CEvent event(false);
  EXPECT_EQ(event.Wait(pt::seconds(0)), CEvent::kTimedOut);
  EXPECT_EQ(event.GetState(), 2) << "without auto-reset the time-out stays";
  CEvent autoReset(true);
  EXPECT_EQ(autoReset.Wait(pt::milliseconds(0)), 2);
  // Auto-reset clears a time-out just as it clears a value that was set.
  EXPECT_EQ(autoReset.GetState(), 0);
}

TEST(CEvent, SetBeforeTheWaitReturnsItsValue) {
  CEvent event(true);
  event.Set(7, 0);
  EXPECT_EQ(event.Wait(pt::hours(1)), 7);
  EXPECT_EQ(event.GetState(), 0);
  CEvent manual(false);
  manual.Set(4, 1);
  EXPECT_EQ(manual.Wait(pt::seconds(0)), 4);
  // The same value comes back twice because nothing but Reset clears a manual event.
  EXPECT_EQ(manual.Wait(pt::seconds(0)), 4);
  manual.Reset();
  EXPECT_EQ(manual.GetState(), 0);
}

TEST(CEvent, AutoResetEventSetOnceWakesOneWait) {
  auto clock = std::make_shared<oxplatform::ManualClock>();
  CEvent event(true, oxhelper::MakeUtcClock(clock));
  event.Set(1, 1);
  EXPECT_EQ(event.Wait(pt::seconds(10)), 1);
  // The second wait waits: only the clock passing its deadline ends it.
  auto second = std::async(std::launch::async, [&] { return event.Wait(pt::seconds(10)); });
  int advancedSeconds = 0;
  // Each round gives the waiter 20 ms of real time, then moves the clock on by one second. The cap
  // keeps a wait that never ends from hanging the test.
  while (second.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && advancedSeconds < 1000) {
    clock->AdvanceMilliseconds(1000);
    ++advancedSeconds;
  }
  // The value 99 then fails the comparison below instead of blocking in get.
  if (advancedSeconds >= 1000) event.Set(99, 1);  // never leave the waiter behind
  EXPECT_EQ(second.get(), 2);
  // Not exactly ten: the waiter may start late and count its ten seconds from a clock already
  // moved on.
  EXPECT_GE(advancedSeconds, 10);
}

TEST(CEvent, UnlimitedWaitEndsOnlyWithSet) {
  auto clock = std::make_shared<oxplatform::ManualClock>();
  CEvent event(false, oxhelper::MakeUtcClock(clock));
  // A duration that is not a date time means no limit.
  auto waiter = std::async(std::launch::async, [&] { return event.Wait(pt::time_duration(pt::not_a_date_time)); });
  clock->AdvanceMilliseconds(1'000'000'000);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  event.Set(5, 0);
  EXPECT_EQ(waiter.get(), 5);
}

TEST(CEvent, BroadcastWakesEveryWaiter) {
  CEvent event(false);
  std::vector<std::future<int>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return event.Wait(pt::time_duration(pt::not_a_date_time)); }));
  // Waiters that have not begun yet also get 9, because the event keeps its state; the test need
  // not wait for the threads to be ready.
  event.Set(9, 1);
  for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), 9);
}

// A clock whose wall time is stepped once, right after the wait read its first
// time; each wait passes its whole duration at once and is recorded.
class SteppedWallClock : public oxhelper::IUtcClock {
 public:
  explicit SteppedWallClock(pt::time_duration step) : step_(step) {}
  pt::ptime Now() const override {
    std::lock_guard lock(mutex_);
    const pt::ptime now = wall_;
    // The step comes after the time is copied, so the first reader still gets the time from before
    // it.
    StepOnce();
    return now;
  }
  pt::time_duration SteadyNow() const override {
    std::lock_guard lock(mutex_);
    const pt::time_duration now = steady_;
    StepOnce();
    return now;
  }
  // Returns at once without touching the condition variable or the lock; only the clock's own
  // times move.
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
               const pt::time_duration& remaining) const override {
    std::lock_guard lock(mutex_);
    wall_ += remaining;
    steady_ += remaining;
    waited_ += remaining;
  }
  pt::time_duration Waited() const {
    std::lock_guard lock(mutex_);
    return waited_;
  }

 private:
  // The caller must hold the mutex. Whichever clock is read first triggers the step, and only the
  // wall time jumps.
  void StepOnce() const {
    if (!stepped_) wall_ += step_;
    stepped_ = true;
  }
  const pt::time_duration step_;
  mutable std::mutex mutex_;
  mutable pt::ptime wall_{boost::gregorian::date(2026, 3, 1), pt::hours(12)};
  mutable pt::time_duration steady_ = pt::hours(5);
  mutable pt::time_duration waited_ = pt::seconds(0);
  mutable bool stepped_ = false;
};

// A timed wait lasts its duration on the monotonic clock: the wall clock set
// an hour on during the wait does not end it early, set an hour back does not
// stretch it.
TEST(CEvent, AStepOfTheWallClockNeitherEndsNorStretchesATimedWait) {
  for (const pt::time_duration step : {pt::time_duration(pt::hours(1)), -pt::time_duration(pt::hours(1))}) {
    SCOPED_TRACE(pt::to_simple_string(step));
    auto clock = std::make_shared<SteppedWallClock>(step);
    CEvent event(false, clock);
    EXPECT_EQ(event.Wait(pt::seconds(10)), CEvent::kTimedOut);
    // A deadline of 12:00:10 on the wall clock would already be past at 13:00, and an hour and ten
    // seconds away at 11:00. The steady time goes from 5:00:00 to 5:00:10 in both cases.
    EXPECT_EQ(clock->Waited(), pt::seconds(10));
  }
}

TEST(CEvent, RealClockWaitLastsAtLeastItsDuration) {
  CEvent event(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(pt::milliseconds(30)), 2);
  // One millisecond less than the wait, as slack between the two measurements.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

}  // namespace

}  // namespace oxtest::c_event_test
