/*
 * Exercises the service that runs commands one after another on a worker thread of its own. The
 * tests post lambdas that write to local variables, then wait through Drain, a future or Stop
 * before they read them. Where the queue has to fill up, Block first parks the worker inside a
 * task so that nothing leaves the queue in the meantime. Covered are order, interruption,
 * stopping, also from the worker itself, the limits on data tasks, and tasks that throw.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/RecordingTransceivers.h"
#include "tests/support/Eventually.h"

namespace oxtest::datatransceiver {
namespace {

using Service = oxdatatransceiver::DataTransceiverCommandsService;

// A special value instead of a length of time: a wait with it ends only when the event is set, so
// a missed interruption would hang the test rather than time out.
const boost::posix_time::time_duration kWithoutLimit{boost::posix_time::not_a_date_time};
constexpr ParticipantIdentifier kAnnS = ParticipantIdentifier::FromClientAndSession(11, 5);
constexpr ParticipantIdentifier kBobS = ParticipantIdentifier::FromClientAndSession(12, 5);

class DataTransceiverCommandsServiceTest : public testing::Test {
 protected:
  DataTransceiverCommandsServiceTest() { oxhelper::SetLogLevel(50); }

  // Occupies the worker until released.
  std::shared_ptr<std::promise<void>> Block() {
    auto release = std::make_shared<std::promise<void>>();
    // The task holds its own copy of the future. If a failed assertion leaves the test early, the
    // dropped promise makes the future ready as well, and the worker is not left waiting.
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> entered;
    std::future<void> running = entered.get_future();
    service->Post([released, &entered] {
      entered.set_value();
      released.wait();
    });
    // Returns only once the worker is inside the task. Whatever the test posts next is then
    // certain to stay queued until the release.
    running.wait();
    return release;
  }

  LogCapture log;
  std::shared_ptr<Service> service = std::make_shared<Service>(L"Test commands");
};

TEST_F(DataTransceiverCommandsServiceTest, TasksRunOneAtATimeInOrderOnTheNamedWorker) {
  int ran = 0;
  // Posted too early and not kept for later: the counter is still 0 after the drain.
  service->Post([&] { ++ran; });
  service->Start();
  // A second start must not bring a second worker, which the single thread name line at the end
  // shows.
  service->Start();
  std::vector<int> order;
  std::vector<bool> onWorker;
  for (int i = 0; i < 5; ++i) {
    // The index is copied because the task may run after the loop has moved on; the rest is
    // captured by reference and outlives the drain.
    service->Post([&, i] {
      order.push_back(i);
      onWorker.push_back(service->IsCurrentThread());
    });
  }
  ASSERT_TRUE(Drain(service));
  EXPECT_EQ(ran, 0) << "posted before the start";
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(onWorker, std::vector<bool>(5, true));
  EXPECT_FALSE(service->IsCurrentThread());
  int named = 0;
  for (const auto& [level, line] : log.Lines()) named += line == L"Thread: Test commands" && level == 70 ? 1 : 0;
  EXPECT_EQ(named, 1);
}

TEST_F(DataTransceiverCommandsServiceTest, AnInterruptionReachesWhatIsQueuedBeforeItOnly) {
  service->Start();
  const auto event = service->GetInterruptEvent();
  std::promise<std::int32_t> waited;
  std::promise<std::int32_t> before;
  std::promise<std::int32_t> after;
  service->Post([&] { waited.set_value(event->Wait(kWithoutLimit)); });
  service->Post([&] { before.set_value(event->GetState()); });
  // Called between the second and the third post. The event stays set until the tasks already
  // queued have seen it, and reads 0 again for the one posted afterwards.
  service->InterruptOperations();
  service->Post([&] { after.set_value(event->GetState()); });
  EXPECT_EQ(waited.get_future().get(), Service::kInterrupted);
  EXPECT_EQ(before.get_future().get(), Service::kInterrupted);
  EXPECT_EQ(after.get_future().get(), 0);
}

TEST_F(DataTransceiverCommandsServiceTest, AStopRunsOutTheQueueAndReleasesAWaitingTask) {
  service->Start();
  const auto event = service->GetInterruptEvent();
  std::promise<std::int32_t> waited;
  int later = 0;
  service->Post([&] { waited.set_value(event->Wait(kWithoutLimit)); });
  service->Post([&] { ++later; });
  // Returns after the queue has run out, so the results can be read at once. It also has to set
  // the event, or the first task would wait forever.
  service->Stop();
  EXPECT_EQ(waited.get_future().get(), Service::kInterrupted);
  EXPECT_EQ(later, 1);
  // Stopped, it takes nothing more; a second stop returns at once.
  service->Post([&] { ++later; });
  EXPECT_FALSE(service->PostData([&] { ++later; }, 1, {4, kAnnS}, {}));
  service->Stop();
  EXPECT_EQ(later, 1);
  // The event was fetched earlier and outlives the service; its state then tells a holder that the
  // service is gone.
  service.reset();
  EXPECT_EQ(event->GetState(), Service::kDestroyed);
}

TEST_F(DataTransceiverCommandsServiceTest, AServiceStoppedAndReleasedOnItsOwnWorkerEndsThere) {
  // The count covers workers of other services too, so the test compares with the number before
  // the start instead of 0.
  const int before = Service::GetRunningWorkerCount();
  service->Start();
  std::promise<void> stopped;
  std::promise<void> last;
  service->Post([&] {
    // A thread cannot join itself, so a stop on the worker has to return without waiting for the
    // worker's end.
    service->Stop();
    stopped.set_value();
  });
  service->Post([&] {
    // Queued before the stop: still runs, and lets the service go here.
    service.reset();
    last.set_value();
  });
  stopped.get_future().wait();
  // The worker resets the shared pointer, so the test reads it only after this signal.
  last.get_future().wait();
  EXPECT_EQ(service, nullptr);
  // The detached worker ends by itself once its queue is out.
  EXPECT_TRUE(Eventually([&] { return Service::GetRunningWorkerCount() == before; }));
}

TEST_F(DataTransceiverCommandsServiceTest, APartnersDataPastTheCapIsDroppedAndCountedOncePerBurst) {
  service->Start();
  const auto release = Block();
  std::vector<std::string> ran;
  std::mutex mutex;
  // Makes a recorder that serves both as task and as overflow callback, so one list shows the
  // order in which the two kinds ran.
  const auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mutex);
      ran.push_back(what);
    };
  };
  for (std::size_t i = 0; i < Service::kMaxDataTasks; ++i) {
    ASSERT_TRUE(service->PostData(note("data"), 10, {4, kAnnS}, note("overflow of a queued task")));
  }
  EXPECT_EQ(service->GetQueuedDataTasks(), Service::kMaxDataTasks);
  EXPECT_EQ(service->GetQueuedDataBytes(), 10 * Service::kMaxDataTasks);
  // Past the cap: dropped; each sender's overflow once per burst.
  EXPECT_FALSE(service->PostData(note("dropped"), 10, {4, kAnnS}, note("overflow ann")));
  EXPECT_FALSE(service->PostData(note("dropped"), 10, {4, kBobS}, note("overflow bob")));
  EXPECT_FALSE(service->PostData(note("dropped"), 10, {4, kAnnS}, note("overflow ann again")));
  service->Post(note("plain"));
  release->set_value();
  ASSERT_TRUE(Drain(service));
  // The accepted tasks, one overflow each for Ann and Bob, and the plain task. Ann's second
  // overflow is missing here but is still counted among the 3 dropped commands in the log.
  ASSERT_EQ(ran.size(), Service::kMaxDataTasks + 3);
  EXPECT_EQ(ran[Service::kMaxDataTasks], "overflow ann");
  EXPECT_EQ(ran[Service::kMaxDataTasks + 1], "overflow bob");
  EXPECT_EQ(ran[Service::kMaxDataTasks + 2], "plain");
  EXPECT_TRUE(log.Contains(L"DataTransceiverCommandsService Test commands: queue full, 3 commands dropped", 300));
  EXPECT_EQ(service->GetQueuedDataTasks(), 0u);
  EXPECT_EQ(service->GetQueuedDataBytes(), 0u);

  // The bytes count too: a next burst, with a line of its own.
  log.Clear();
  ran.clear();
  const auto again = Block();
  ASSERT_TRUE(service->PostData(note("large"), Service::kMaxDataBytes - 5, {4, kAnnS}, {}));
  // 6 bytes on top of the limit less 5 would be one too many, while the 5 of the next call fill it
  // exactly. The overflow callback keeps its place between the two.
  EXPECT_FALSE(service->PostData(note("dropped"), 6, {4, kAnnS}, note("overflow ann")));
  EXPECT_TRUE(service->PostData(note("small"), 5, {4, kAnnS}, {}));
  again->set_value();
  ASSERT_TRUE(Drain(service));
  EXPECT_EQ(ran, (std::vector<std::string>{"large", "overflow ann", "small"}));
  EXPECT_TRUE(log.Contains(L"DataTransceiverCommandsService Test commands: queue full, 1 commands dropped", 300));
}

TEST_F(DataTransceiverCommandsServiceTest, ATaskThatThrowsIsLoggedAndTheNextOnesRun) {
  service->Start();
  int ran = 0;
  service->Post([] { throw std::runtime_error("broken"); });
  service->Post([&] { ++ran; });
  ASSERT_TRUE(Drain(service));
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(log.Contains(L"DataTransceiverCommandsService Test commands exception: broken", 300));
}

}  // namespace
}  // namespace oxtest::datatransceiver
