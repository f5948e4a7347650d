#include "core/runtime/CEvent.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <future>
#include <thread>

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
  while (second.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && advancedSeconds < 1000) {
    clock->AdvanceMilliseconds(1000);
    ++advancedSeconds;
  }
  if (advancedSeconds >= 1000) event.Set(99, 1);  // never leave the waiter behind
  EXPECT_EQ(second.get(), 2);
  EXPECT_GE(advancedSeconds, 10);
}

TEST(CEvent, UnlimitedWaitEndsOnlyWithSet) {
  auto clock = std::make_shared<oxplatform::ManualClock>();
  CEvent event(false, oxhelper::MakeUtcClock(clock));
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
  event.Set(9, 1);
  for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), 9);
}

TEST(CEvent, RealClockWaitLastsAtLeastItsDuration) {
  CEvent event(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(pt::milliseconds(30)), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

}  // namespace

}  // namespace oxtest::c_event_test
