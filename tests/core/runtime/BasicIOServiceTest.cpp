#include "core/runtime/BasicIOService.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <sched.h>

namespace oxtest::basic_io_service_test {

namespace {

using oxtest::Eventually;

using oxhelper::BasicIOService;

TEST(BasicIOService, WorkerCountFollowsTheHardwareQuery) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {4, 4}, {64, 64}};
  for (const auto& [reported, workers] : cases) {
    oxhelper::SetHardwareThreadCountQuery([reported = reported] { return reported; });
    EXPECT_EQ(oxhelper::GetIOServiceThreadCount(), workers) << reported;
  }
  oxhelper::SetHardwareThreadCountQuery({});
  EXPECT_GE(oxhelper::GetIOServiceThreadCount(), 1u);
}

// A process confined to some of the machine's processors gets as many workers
// as it may use, not as many as the machine has.
TEST(BasicIOService, WorkerCountIsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(oxhelper::GetIOServiceThreadCount(), static_cast<uint32_t>(CPU_COUNT(&allowed)));
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  // The mask is the calling thread's: a thread of its own narrowed to one processor.
  std::thread([first] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(oxhelper::GetIOServiceThreadCount(), 1u);
  }).join();
}

TEST(BasicIOService, WorkersAreNamedAndRunHandlersConcurrently) {
  oxtest::LogCapture capture;
  BasicIOService service(3, 5000, L"TestWorker_");
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Eventually([&] { return capture.Contains(L"Thread: TestWorker_" + std::to_wstring(i), 70); }));
  // Three handlers that wait for each other can only finish on three threads.
  std::atomic<int> arrived{0};
  std::promise<void> allDone;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    boost::asio::post(service.GetService(), [&] {
      ++arrived;
      while (arrived.load() < 3) std::this_thread::yield();
      if (++finished == 3) allDone.set_value();
    });
  allDone.get_future().get();
  service.Stop();
  service.Stop();  // once
  EXPECT_FALSE(capture.Contains(L"did not shutdown"));
}

// A chain of handlers, each posting the next, runs on the worker that took
// its first: no idle worker is woken (and waited for) at each step.
TEST(BasicIOService, WhatAHandlerPostsStaysWithItsWorker) {
  BasicIOService service(3, 5000, L"ChainWorker_");
  std::set<std::thread::id> threads;  // touched by one step of the chain at a time
  std::promise<void> done;
  std::function<void(int)> step = [&](int left) {
    threads.insert(std::this_thread::get_id());
    if (left == 0) {
      done.set_value();
      return;
    }
    boost::asio::post(service.GetService(), [&step, left] { step(left - 1); });
  };
  boost::asio::post(service.GetService(), [&step] { step(200); });
  done.get_future().get();
  service.Stop();
  EXPECT_EQ(threads.size(), 1u);
}

TEST(BasicIOService, EscapingExceptionsAreLoggedAndTheWorkerGoesOn) {
  oxtest::LogCapture capture;
  BasicIOService service(1, 5000, L"OneWorker_");
  std::promise<void> later;
  boost::asio::post(service.GetService(), [] { throw std::runtime_error("handler failed"); });
  boost::asio::post(service.GetService(), [] { throw 42; });
  boost::asio::post(service.GetService(), [&] { later.set_value(); });
  later.get_future().get();
  service.Stop();
  const auto lines = capture.Lines();
  int errors = 0;
  for (const auto& [level, text] : lines)
    if (level == 300) ++errors;
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(capture.Contains(L"OneWorker_0 threw exception: handler failed", 300));
  EXPECT_TRUE(capture.Contains(L"OneWorker_0 threw an unknown exception", 300));
}

TEST(BasicIOService, ArmedTimerHoldsShutdownUntilTheTimeOutThenTheServiceIsStopped) {
  oxtest::LogCapture capture;
  std::atomic<bool> fired{false};
  {
    // The join time-out is also what a stopped worker gets to leave its run
    // loop: long enough for a busy machine to schedule it.
    BasicIOService service(2, 300, L"Busy_");
    boost::asio::steady_timer timer(service.GetService(), std::chrono::hours(1));
    timer.async_wait([&](const boost::system::error_code&) { fired = true; });
    service.Stop();
    EXPECT_FALSE(fired.load());
  }
  EXPECT_TRUE(capture.Contains(L"BasicIOService::JoinAllThreads(): IOservice did not shutdown in 300ms. Terminate program.", 400));
  EXPECT_FALSE(capture.Contains(L"detached"));
  EXPECT_FALSE(fired.load()) << "a pending handler is destroyed with the service, never called";
}

TEST(BasicIOService, StuckHandlerIsDetachedAndReported) {
  oxtest::LogCapture capture;
  auto release = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  auto service = std::make_unique<BasicIOService>(1, 20, L"Stuck_");
  boost::asio::post(service->GetService(), [release, entered] {
    entered->set_value();
    release->get_future().wait();
  });
  entered->get_future().wait();
  service->Stop();
  EXPECT_TRUE(service->HasDetachedWorkers());
  EXPECT_TRUE(capture.Contains(L"IOservice did not shutdown in 20ms", 400));
  EXPECT_TRUE(capture.Contains(L"Stuck_0 is still stuck in a handler", 400));
  service.reset();          // the service of the detached worker stays allocated
  release->set_value();     // the handler returns into a stopped run loop
}

TEST(BasicIOService, StopFromAHandlerOfItsOwnWorker) {
  oxtest::LogCapture capture;
  auto service = std::make_unique<BasicIOService>(1, 5000, L"Self_");
  std::promise<void> stopped;
  boost::asio::post(service->GetService(), [&] {
    service->Stop();
    stopped.set_value();
  });
  stopped.get_future().get();
  EXPECT_TRUE(service->HasDetachedWorkers());
  EXPECT_TRUE(capture.Contains(L"Self_0 stopped the service from its own handler", 400));
  service.reset();
}

// The process-wide service: one life, created, stopped and destroyed once. A
// strand and a timer of it outlive it: the service is never freed. The test
// begins before the service's first use and leaves a fresh one to later tests.
TEST(BasicIOService, ProcessWideLifeCycle) {
  oxhelper::ResetIOServiceForTesting();
  oxhelper::ShutdownIOService();  // nothing to stop yet
  oxtest::LogCapture capture;
  oxhelper::SetHardwareThreadCountQuery([] { return 4u; });
  boost::asio::io_context& first = oxhelper::GetIOService();
  EXPECT_EQ(&first, &oxhelper::GetIOService());
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Eventually([&] { return capture.Contains(L"Thread: IOServiceWorker_" + std::to_wstring(i), 70); }));
  EXPECT_FALSE(capture.Contains(L"IOServiceWorker_4"));

  std::promise<void> ran;
  auto strand = oxhelper::MakeStrand();
  boost::asio::post(strand, [&] { ran.set_value(); });
  ran.get_future().get();

  oxhelper::ShutdownIOService();
  oxhelper::ShutdownIOService();
  EXPECT_EQ(&first, &oxhelper::GetIOService()) << "the stopped service, not a new one";

  // Queued on the stopped service: destroyed with its pending handlers, never called.
  auto captured = std::make_shared<int>(0);
  const std::weak_ptr<int> held = captured;
  std::atomic<int> called{0};
  boost::asio::post(strand, [&called, captured] { ++called; });
  boost::asio::steady_timer timer(first, std::chrono::seconds(0));
  timer.async_wait([&called, captured](const boost::system::error_code&) { ++called; });
  captured.reset();

  oxhelper::DestroyIOService();
  oxhelper::DestroyIOService();
  EXPECT_THROW(oxhelper::GetIOService(), std::logic_error);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(called.load(), 0);
  // The strand and the timer are used and go after the service was destroyed.
  boost::asio::post(strand, [&called] { ++called; });
  timer.expires_after(std::chrono::seconds(0));
  timer.async_wait([&called](const boost::system::error_code&) { ++called; });
  EXPECT_EQ(called.load(), 0);
  oxhelper::SetHardwareThreadCountQuery({});
  oxhelper::ResetIOServiceForTesting();
}

}  // namespace

}  // namespace oxtest::basic_io_service_test
