/*
 * Checks when a client's reconnect attempts run, when they stop, and how reconnects are counted.
 * Each StartReconnectAsClient call schedules one attempt, whose delay grows with the attempts
 * already made, and returns false once no more are allowed. The tests move the fixture's clock by
 * hand and read the attempt counter, which goes up when an attempt runs, not when it is scheduled.
 * Finishing a reconnect sets the attempts back to zero and adds one to the total.
 */
#include "transport/carrier/CarrierReconnectLogic.h"

#include "core/runtime/Logging.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/carrier/TcpCarrier.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace oxtest::carrier_reconnect_logic_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::CarrierReconnectLogic;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxasiolib::TcpCarrier;
using oxtest::transporttest::RecordingCommandHandler;
using oxtest::transporttest::RecordingRemoteSession;

// A TCP carrier whose attempts connect to a loopback port nobody listens on:
// each attempt's connection fails and leaves the carrier again, which waits
// for its client meanwhile (the attempts are the test's, not the carrier's).
class CarrierReconnectLogicTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    // Listening briefly yields a real port number; once the acceptor is closed, connects to that
    // port are refused.
    boost::asio::ip::tcp::acceptor probe(io_);
    ASSERT_FALSE(block_.Listen(probe, 1, 0, 1));
    host_ = probe.local_endpoint().address().to_string();
    port_ = probe.local_endpoint().port();
    probe.close();
  }
  void TearDown() override {
    // Carriers are ended first and Poll then runs what that leaves pending, while the carriers are
    // still held by the vector.
    for (const auto& carrier : carriers_) carrier->EndCarrier(false, nullptr);
    Poll();
    carriers_.clear();
    // The statistics object is global, so one installed by a test must not reach the next.
    oxasiolib::SetAsioStatistics(nullptr);
  }

  std::shared_ptr<TcpCarrier> MakeCarrier(int endSession = 1) {
    // The vector's size gives each carrier of a test its own session id: 300, 301 and so on.
    auto session = std::make_shared<RecordingRemoteSession>(io_, 300 + carriers_.size(), 5);
    session->SetDirection(IRemoteSession::Direction_Incoming);
    // With the other settings here the session qualifies for a reconnect; passing 0 for this one
    // alone makes the start fail.
    session->SetEndSessionSupport(endSession);
    session->AddFeatureFlags(IRemoteSession::Feature_Reconnect);
    handler_.SetAcceptsReconnect(true);
    session->SetCommandHandler(&handler_);
    auto carrier = std::make_shared<TcpCarrier>(session, session->GetStrand(), clock_->Factory());
    carriers_.push_back(carrier);
    return carrier;
  }
  bool Start(CarrierReconnectLogic& logic, const std::shared_ptr<TcpCarrier>& carrier) {
    return logic.StartReconnectAsClient(carrier, host_, port_, IConnection::PortClass_5938, IConnection::Tcp, {},
                                        std::nullopt);
  }

  oxtest::peers::LoopbackBlock block_;
  RecordingCommandHandler handler_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<TcpCarrier>> carriers_;
};

}  // namespace

TEST_F(CarrierReconnectLogicTest, AttemptsWaitZeroOneFourThenFiveSecondsAndGiveUpAfterTwentyThree) {
  CarrierReconnectLogic logic(io_, clock_->Factory());
  const auto carrier = MakeCarrier();
  const int delays[] = {0, 1, 4, 5};
  int calls = 0;
  // The limit of 30 only keeps the loop finite should the logic never give up. Calls 0 to 22
  // succeed with waits of 0, 1, 4 and then twenty times 5 seconds, 105 seconds in all, and the
  // next call returns false.
  for (; calls < 30; ++calls) {
    if (!Start(logic, carrier)) break;
    EXPECT_TRUE(logic.IsReconnecting());
    const int delay = delays[std::min(calls, 3)];
    if (delay > 0) {
      // Stopping one millisecond short pins the delay from both sides: the counter must still be
      // at its old value here and move with the last millisecond.
      Advance(pt::seconds(delay) - pt::milliseconds(1));
      EXPECT_EQ(logic.GetAttempts(), calls) << "attempt " << calls << " waits " << delay << " s";
      Advance(pt::milliseconds(1));
    }
    EXPECT_EQ(logic.GetAttempts(), calls + 1);
  }
  EXPECT_EQ(calls, 23);
  EXPECT_EQ(logic.GetAttempts(), 23) << "the 24th call starts nothing";

  logic.FinishReconnectAsClient();
  EXPECT_FALSE(logic.IsReconnecting());
  EXPECT_EQ(logic.GetAttempts(), 0);
  EXPECT_EQ(logic.GetTotalReconnectCount(), 1);
  EXPECT_TRUE(Start(logic, carrier)) << "attempts start again after a success";
}

TEST_F(CarrierReconnectLogicTest, APeerThatCannotEndSessionsIsNotReconnected) {
  CarrierReconnectLogic logic(io_, clock_->Factory());
  EXPECT_FALSE(Start(logic, MakeCarrier(0)));
  EXPECT_FALSE(logic.IsReconnecting());
  EXPECT_EQ(logic.GetAttempts(), 0);
}

TEST_F(CarrierReconnectLogicTest, ADelayedAttemptDoesNotRunOnceCancelledOrOnceTheCarrierEnds) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "carrier ended");
    CarrierReconnectLogic logic(io_, clock_->Factory());
    const auto carrier = MakeCarrier();
    // The first attempt has no delay and counts at once, so only the second is pending when it is
    // cancelled or the carrier ends.
    ASSERT_TRUE(Start(logic, carrier));
    ASSERT_TRUE(Start(logic, carrier));  // waits 1 s
    if (cancel) {
      logic.CancelTimer();
    } else {
      carrier->EndCarrier(true, nullptr);
      Poll();
    }
    // Well past the one second the second attempt was waiting for, so a timer left alive would
    // have raised the counter to 2.
    Advance(pt::seconds(5));
    EXPECT_EQ(logic.GetAttempts(), 1);
    EXPECT_LE(carrier->GetConnectionCount(), 1u) << "only the first attempt's connection";
  }
}

TEST_F(CarrierReconnectLogicTest, AServerSideReconnectIsCounted) {
  // Installed before the reconnect, because the count is read back from this global object at the
  // end.
  oxasiolib::SetAsioStatistics(std::make_shared<oxasiolib::CAsioStatistics>());
  CarrierReconnectLogic logic(io_, clock_->Factory());
  const auto carrier = MakeCarrier();
  logic.SetReconnecting();
  EXPECT_TRUE(logic.IsReconnecting());
  logic.FinishReconnectAsServer(7, carrier->GetRemoteSession());
  EXPECT_FALSE(logic.IsReconnecting());
  EXPECT_EQ(logic.GetTotalReconnectCount(), 1);
  EXPECT_EQ(oxasiolib::GetAsioStatistics()->GetCounterValue(oxasiolib::AsioCounter::Reconnects), 1u);
}

}  // namespace oxtest::carrier_reconnect_logic_test
