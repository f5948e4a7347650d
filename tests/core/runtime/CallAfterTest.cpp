#include "core/runtime/CallAfter.h"

#include "core/runtime/BasicIOService.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace oxtest::call_after_test {

namespace {

namespace pt = boost::posix_time;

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

TEST(CallAfter, ShutdownBeforeTheDelayMeansNeverCalled) {
  std::atomic<bool> called{false};
  {
    oxhelper::BasicIOService service(1, 20, L"CallAfter_");
    oxhelper::CallAfter(service.GetService(), [&] { called = true; }, pt::hours(1));
    service.Stop();
  }
  EXPECT_FALSE(called.load());
}

TEST(CallAfter, ProcessWideServiceRunsTheCall) {
  std::promise<void> ran;
  oxhelper::CallAfter([&] { ran.set_value(); }, pt::milliseconds(1));
  ran.get_future().get();
  oxhelper::ShutdownIOService();
  oxhelper::DestroyIOService();
}

}  // namespace

}  // namespace oxtest::call_after_test
