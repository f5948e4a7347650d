// Two carriers (doubles) connected back to back, each with the network side's
// estimator (a double that holds its carrier weakly, as the client estimator
// does), driven by the carrier's timer loop on timers the test advances.

#include "core/bandwidth/CBandwidthEstimatorTimer.h"

#include "core/bandwidth/BandwidthTestFixture.h"
#include "core/bandwidth/CCapacityTest.h"
#include "core/bandwidth/CRoundTripTimeTest.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

#include <deque>
#include <map>

namespace oxtest::c_bandwidth_estimator_timer_test {

namespace {

using oxhelper::CCommand;

class CarrierDouble {
 public:
  explicit CarrierDouble(std::wstring name) : name(std::move(name)) {}
  void Send(const CCommand& command) { outbox.push_back(command); }
  std::wstring name;
  bool open = true;
  std::deque<CCommand> outbox;
  std::size_t sentTotal() const { return outbox.size() + delivered; }
  std::size_t delivered = 0;
};

// The network side's estimator of one carrier.
class ClientBandwidthEstimatorDouble : public oxhelper::CBandwidthEstimator {
 public:
  explicit ClientBandwidthEstimatorDouble(std::weak_ptr<CarrierDouble> carrier)
      : CBandwidthEstimator([](std::uint32_t maximum) { return maximum / 2; }), m_carrier(std::move(carrier)) {}

  void SendCommand(const CCommand& command) override {
    if (auto carrier = m_carrier.lock()) carrier->Send(command);
  }
  void SendCommands(const std::vector<CCommand>& commands) override {
    for (const CCommand& c : commands) SendCommand(c);
  }
  void OnTestResult(const oxhelper::ClientBandwidthResult& result) override {
    latest[result.testType] = result;
    if (oxhelper::GetLogLevel() <= 100) {
      auto carrier = m_carrier.lock();
      oxhelper::LogFormatted(boost::wformat(L"Estimated Bandwidth Capacity to %1%: %2% kbit/s, Reliability: %3%, "
                                            L"Carrier: %4%") %
                                 L"peer" % result.value % result.reliability % (carrier ? carrier->name : L"gone"),
                             100);
    }
  }
  bool ProcessTestPacket(const CCommand& packet) override {
    const bool answer = CBandwidthEstimator::ProcessTestPacket(packet);
    if (!IsEnabled()) Start();
    return answer;
  }

  std::map<std::int32_t, oxhelper::ClientBandwidthResult> latest;

 private:
  std::weak_ptr<CarrierDouble> m_carrier;
};

struct End {
  std::shared_ptr<CarrierDouble> carrier;
  std::shared_ptr<ClientBandwidthEstimatorDouble> estimator;
  std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> timer;
};

class EstimatorTimerTest : public oxtest::ManualClockFixture {
 protected:
  void SetUp() override {
    ManualClockFixture::SetUp();
    oxhelper::SetLogLevel(50);
    a = MakeEnd(L"A");
    b = MakeEnd(L"B");
  }

  End MakeEnd(const std::wstring& name) {
    End end;
    end.carrier = std::make_shared<CarrierDouble>(name);
    end.estimator = std::make_shared<ClientBandwidthEstimatorDouble>(end.carrier);
    end.estimator->AddTest(std::make_unique<oxhelper::CCapacityTest>(*end.estimator, 1000, 40));
    end.estimator->AddTest(std::make_unique<oxhelper::CRoundTripTimeTest>(*end.estimator));
    std::weak_ptr<CarrierDouble> weak = end.carrier;
    end.timer = oxhelper::CBandwidthEstimatorTimer::Create(end.estimator, timers->Factory()(io), [weak] {
      auto carrier = weak.lock();
      return carrier && carrier->open;
    });
    return end;
  }

  // Moves both clocks on (the timers' clock moves the installed platform
  // clock too) in steps of at most 10 ms, running what becomes due (also the
  // waits of 0 ms that the loop arms for a test already due).
  void Advance(std::int64_t ms) {
    while (ms > 0) {
      const std::int64_t step = std::min<std::int64_t>(ms, 10);
      ms -= step;
      timers->Advance(boost::posix_time::milliseconds(step));
      Poll();
      for (int i = 0; i < 4; ++i) {
        timers->Advance(boost::posix_time::milliseconds(0));
        Poll();
      }
    }
  }
  void Poll() {
    io.restart();
    io.poll();
  }
  // Delivers what each side sent to the other, with `latencyUs` on the way.
  void Deliver(End& from, End& to, std::int64_t latencyUs = 0) {
    while (!from.carrier->outbox.empty()) {
      CCommand command = from.carrier->outbox.front();
      from.carrier->outbox.pop_front();
      ++from.carrier->delivered;
      AdvanceUs(latencyUs);
      to.timer->ProcessTestPacket(command);
    }
  }
  void Exchange(std::int64_t latencyUs = 100) {
    for (int i = 0; i < 4; ++i) {
      Deliver(a, b, latencyUs);
      Deliver(b, a, latencyUs);
    }
    Poll();
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  End a, b;
};

TEST_F(EstimatorTimerTest, LoopRunsTestsAndReportsResults) {
  oxtest::LogCapture log;
  a.timer->Start();
  EXPECT_TRUE(a.estimator->IsEnabled());
  ASSERT_EQ(timers->RequestedDelays().size(), 1u);
  EXPECT_EQ(timers->RequestedDelays()[0], boost::posix_time::milliseconds(200)) << "round trip, half its jitter";

  Advance(200);  // round trip runs
  EXPECT_EQ(a.carrier->outbox.size(), 1u);
  Exchange();
  // B started its own schedule on the first packet, and answered.
  EXPECT_TRUE(b.estimator->IsEnabled());
  Advance(300);  // capacity runs
  EXPECT_EQ(a.carrier->outbox.size(), 10u);
  Exchange();
  ASSERT_EQ(a.estimator->latest.count(1), 1u);
  ASSERT_EQ(a.estimator->latest.count(2), 1u);
  EXPECT_EQ(a.estimator->latest[2].value, 200u) << "100 us each way";
  EXPECT_EQ(a.estimator->latest[1].value, 72u * 1040 * 1000 / 900) << "nine gaps of 100 us";
  EXPECT_TRUE(log.Contains(L"Estimated Bandwidth Capacity to peer: 200 kbit/s, Reliability: 1, Carrier: A", 100));

  // The next round trip runs one interval plus jitter after its answer (200 ms),
  // at 2400 ms; the exchanges above took a little over 1 ms of it.
  const std::uint32_t wait = a.estimator->GetTimeUntilNextTest();
  EXPECT_GE(wait, 1890u);
  EXPECT_LE(wait, 1900u);
  const std::size_t before = a.carrier->sentTotal();
  Advance(wait - 1);
  EXPECT_EQ(a.carrier->sentTotal(), before);
  Advance(1);
  EXPECT_EQ(a.carrier->sentTotal(), before + 1);
}

TEST_F(EstimatorTimerTest, NoTimerWhenNothingIsScheduled) {
  a.timer->Arm();
  EXPECT_TRUE(timers->RequestedDelays().empty());
  EXPECT_EQ(timers->PendingWaits(), 0u);
}

TEST_F(EstimatorTimerTest, ClosedCarrierOrGoneCarrierSendsNothing) {
  a.timer->Start();
  a.carrier->open = false;
  Advance(10'000);
  EXPECT_TRUE(a.carrier->outbox.empty());

  a.carrier->open = true;
  a.timer->Arm();
  std::weak_ptr<CarrierDouble> weak = a.carrier;
  a.carrier.reset();
  EXPECT_TRUE(weak.expired());
  Advance(10'000);  // the estimator runs, with nowhere to send
  SUCCEED();
}

TEST_F(EstimatorTimerTest, ShutdownCancelsAndStops) {
  a.timer->Start();
  EXPECT_EQ(timers->PendingWaits(), 1u);
  a.timer->Shutdown();
  EXPECT_EQ(timers->PendingWaits(), 0u);
  EXPECT_FALSE(a.estimator->IsEnabled());
  EXPECT_EQ(a.estimator->GetTimeUntilNextTest(), 0xFFFFFFFFu);
  Advance(60'000);
  EXPECT_TRUE(a.carrier->outbox.empty());
  a.timer->Start();
  a.timer->Arm();
  EXPECT_EQ(timers->PendingWaits(), 0u) << "a shut-down loop stays down";
}

TEST_F(EstimatorTimerTest, LostAnswersDoNotStopTheLoop) {
  a.timer->Start();
  for (int round = 0; round < 5; ++round) {
    Advance(5000);
    a.carrier->delivered += a.carrier->outbox.size();
    a.carrier->outbox.clear();  // every request lost
  }
  // Each test ran again after its answer failed to come.
  EXPECT_GE(a.carrier->sentTotal(), 2u * 10 + 2u);
  EXPECT_EQ(a.estimator->GetScheduledCount(), 2u);
  EXPECT_EQ(timers->PendingWaits(), 1u);
}

}  // namespace

}  // namespace oxtest::c_bandwidth_estimator_timer_test
