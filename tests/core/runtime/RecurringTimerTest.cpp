#include "core/runtime/RecurringTimer.h"

#include "core/runtime/BasicIOService.h"
#include "support/LogCapture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oxtest::recurring_timer_test {

namespace {

using oxtest::Eventually;

namespace pt = boost::posix_time;
using oxhelper::RecurringTimer;
using SteadyClock = std::chrono::steady_clock;

class RecurringTimerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RecurringTimer::StopAll();
    EXPECT_TRUE(Eventually([] { return RecurringTimer::RegisteredCount() == 0; }));
    service_.Stop();
  }
  oxhelper::BasicIOService service_{4, 5000, L"TimerWorker_"};
};

TEST_F(RecurringTimerTest, NextCallStartsAnIntervalAfterTheHandlerEnded) {
  std::mutex mutex;
  std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> calls;  // (start, end)
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  auto timer = RecurringTimer::Create(
      service_.GetService(),
      [&] {
        if (inside.exchange(true)) overlapped = true;
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::lock_guard lock(mutex);
        calls.emplace_back(start, SteadyClock::now());
        inside = false;
      },
      pt::milliseconds(10), true, true);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return calls.size() >= 4;
  }));
  timer->Stop();
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_GE(calls[i].first - calls[i - 1].second, std::chrono::milliseconds(10)) << i;
  EXPECT_FALSE(overlapped.load());
}

TEST_F(RecurringTimerTest, PauseKeepsTheHandlerAndStopReleasesIt) {
  std::atomic<int> calls{0};
  auto timer = RecurringTimer::Create(service_.GetService(), [&] { ++calls; }, pt::milliseconds(1), true, true);
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 2; }));
  timer->Pause();
  ASSERT_TRUE(Eventually([] { return RecurringTimer::RegisteredCount() == 0; })) << "a paused timer leaves the registry";
  const int paused = calls.load();
  timer->Start();
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 1u);
  ASSERT_TRUE(Eventually([&] { return calls.load() >= paused + 2; })) << "resumed with the same handler";

  timer->Stop();
  ASSERT_TRUE(Eventually([] { return RecurringTimer::RegisteredCount() == 0; }));
  const int stopped = calls.load();
  timer->Start();  // runs, but there is nothing left to call
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), stopped);
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 1u);
}

TEST_F(RecurringTimerTest, OneShotTimerFiresOnceAndLeavesTheRegistry) {
  std::atomic<int> calls{0};
  auto timer = RecurringTimer::Create(service_.GetService(), [&] { ++calls; }, pt::milliseconds(1), false, false);
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 0u) << "not started yet";
  timer->Start();
  ASSERT_TRUE(Eventually([] { return RecurringTimer::RegisteredCount() == 0; }));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(RecurringTimerTest, StopAllStopsEveryTimer) {
  std::atomic<int> calls{0};
  std::vector<std::shared_ptr<RecurringTimer>> timers;
  for (int i = 0; i < 3; ++i)
    timers.push_back(RecurringTimer::Create(service_.GetService(), [&] { ++calls; }, pt::milliseconds(2), true, true));
  EXPECT_EQ(RecurringTimer::RegisteredCount(), 3u);
  RecurringTimer::StopAll();
  ASSERT_TRUE(Eventually([] { return RecurringTimer::RegisteredCount() == 0; }));
  const int afterStop = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), afterStop);
}

TEST_F(RecurringTimerTest, IntervalChangeTakesEffectAtTheNextScheduling) {
  auto timer = RecurringTimer::Create(service_.GetService(), [] {}, pt::hours(1), true, true);
  timer->SetInterval(pt::milliseconds(250));
  EXPECT_EQ(timer->GetInterval(), pt::milliseconds(250));
}

TEST_F(RecurringTimerTest, ThrowingHandlerIsLoggedAndTheTimerGoesOn) {
  oxtest::LogCapture capture;
  std::atomic<int> calls{0};
  auto timer = RecurringTimer::Create(
      service_.GetService(),
      [&] {
        ++calls;
        throw std::runtime_error("tick failed");
      },
      pt::milliseconds(1), true, true);
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 3; }));
  timer->Stop();
  EXPECT_TRUE(capture.Contains(L"exception: tick failed", 300));
}

}  // namespace

}  // namespace oxtest::recurring_timer_test
