#include "core/runtime/CallAfter.h"

#include "core/runtime/BasicIOService.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace oxtest::call_after_test {

namespace {

namespace pt = boost::posix_time;

TEST(CallAfter, RunsOnceWhenTheDelayHasPassedThenLetsTheFunctionGo) {
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  int calls = 0;
  auto captured = std::make_shared<int>(0);
  const std::weak_ptr<int> held = captured;
  oxhelper::CallAfter(io, [&calls, captured] { ++calls; }, pt::minutes(30), clock->Factory());
  captured.reset();
  clock->Advance(pt::minutes(30) - pt::milliseconds(1));
  io.poll();
  EXPECT_EQ(calls, 0);
  clock->Advance(pt::milliseconds(1));
  io.restart();
  io.poll();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(clock->PendingWaits(), 0u);
}

TEST(CallAfter, ZeroDelayNeverRunsInline) {
  oxhelper::BasicIOService service(1, 5000, L"CallAfter_");
  std::promise<std::thread::id> ran;
  std::atomic<bool> called{false};
  // Hold the only worker so that the call cannot race ahead of the check below.
  std::promise<void> release;
  std::promise<void> held;
  boost::asio::post(service.GetService(), [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  oxhelper::CallAfter(service.GetService(), [&] {
    called = true;
    ran.set_value(std::this_thread::get_id());
  }, pt::seconds(0));
  EXPECT_FALSE(called.load());
  release.set_value();
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  service.Stop();
}

// The pending wait keeps the worker in its run loop, so the stop waits out
// the join time-out, stops the service and joins again; a worker that does
// not get to leave within the second time-out either (a loaded machine) is
// detached and keeps the service, and the call with it, until it has left.
TEST(CallAfter, ShutdownBeforeTheDelayMeansNeverCalled) {
  std::atomic<bool> called{false};
  std::promise<void> released;
  std::future<void> releasedFuture = released.get_future();
  std::shared_ptr<int> captured(new int(0), [&released](int* value) {
    delete value;
    released.set_value();
  });
  const std::weak_ptr<int> held = captured;
  bool detached = false;
  {
    oxhelper::BasicIOService service(1, 20, L"CallAfter_");
    oxhelper::CallAfter(service.GetService(), [&called, captured] { called = true; }, pt::hours(1));
    captured.reset();
    service.Stop();
    detached = service.HasDetachedWorkers();
  }
  if (!detached) {
    // Destroyed with the service's pending handlers.
    EXPECT_TRUE(held.expired());
  } else {
    ASSERT_EQ(releasedFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  EXPECT_FALSE(called.load());
}

TEST(CallAfter, ProcessWideServiceRunsTheCall) {
  std::promise<void> ran;
  oxhelper::CallAfter([&] { ran.set_value(); }, pt::milliseconds(0));
  ran.get_future().get();
  oxhelper::ShutdownIOService();
  oxhelper::DestroyIOService();
  // Later tests of this process get a service again.
  oxhelper::ResetIOServiceForTesting();
}

}  // namespace

}  // namespace oxtest::call_after_test
