/*
 * Runs the device's UDP-to-router connector against RouterUdpSide, with real UDP sockets but
 * timers from the fixture's clock. Start wires the two together: the session's send hook passes
 * type-72 commands to FromLeg, and ToDevice posts the answers back to the connector. Each test
 * picks a script, waits with RunUntil for something observable, and moves the clock only where a
 * timer has to expire. The connector's callbacks fill results_, taken_ and finished_, which the
 * tests and TearDown read.
 */
#include "tests/peers/router/RouterUdpSide.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/udp/UdpToRouterConnector.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::router_udp_side_test {
namespace {

using Script = peers::RouterUdpSide::Script;

// The device's UDP-to-router connector on a real socket of the test's block,
// its session's type-72 commands carried to the router's UDP side as a leg
// would carry them, and the answers carried back.
class RouterUdpSideTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(100); }
  void TearDown() override {
    if (connector_) connector_->Shutdown();
    // A path that connected reports its end only once it hands the
    // connection a datagram, which none of these tests sends; any other
    // attempt ends with its shutdown at the latest.
    if (std::find(results_.begin(), results_.end(), oxasiolib::ConnectResult::Connected) == results_.end()) {
      EXPECT_TRUE(RunUntil([this]() { return finished_ > 0; }));
    }
    // The connection is closed and pending work polled while connector_ and side_ still exist,
    // since handlers posted by ToDevice dereference connector_ and the send hook dereferences
    // side_.
    if (taken_) taken_->Close(false);
    Poll();
    connector_.reset();
    side_.reset();
  }

  void Start(Script script, bool mode, int ackRequest = 1) {
    peers::RouterUdpSide::Options options;
    options.script = script;
    options.ackRequest = ackRequest;
    // Must exist before connector_->Start(), because the send hook calls side_ without a null
    // check.
    side_ = std::make_unique<peers::RouterUdpSide>(block_, log_, options,
                                                   [this](std::uint64_t, const peers::WireOctets& body) { ToDevice(body); });
    session_->SetSendHook([this](const oxhelper::CCommand& command, oxhelper::CarrierType) {
      if (command.GetCommandType() != 72) return;
      const peers::WireOctets body(command.GetData(), command.GetData() + command.GetLength());
      // There is a single leg, so its number is fixed at 1 and the callback above ignores it. The
      // reply is posted rather than handed over here, which would re-enter the connector from
      // inside its own send.
      if (std::optional<peers::WireOctets> reply = side_->FromLeg(1, body)) ToDevice(*reply);
    });
    connector_ = std::make_unique<oxnetwork::UdpToRouterConnector>(
        io_,
        [this](const std::shared_ptr<oxasiolib::CUdpConnection>& connection, oxasiolib::CUdpConnection::Strand&) {
          return std::make_unique<oxasiolib::NativeUdpSocket>(connection->GetStrand().get_inner_executor().context(),
                                                              block_.Address(41));
        },
        clock_->Factory());
    // With mode false the device sends nothing until the router's initiation arrives; with true it
    // starts the attempt by itself.
    connector_->Create(
        session_, mode ? 1 : 0,
        [this](oxasiolib::ConnectResult result, bool, const std::shared_ptr<oxasiolib::CUdpConnection>& connection) {
          results_.push_back(result);
          taken_ = connection;
        },
        [this]() { ++finished_; });
    connector_->Start();
    Poll();
  }
  // As the leg brings it: on the test's thread, after what runs now.
  void ToDevice(const peers::WireOctets& body) {
    boost::asio::post(io_, [this, body]() {
      connector_->ProcessCommand(oxhelper::CCommand(72, body.data(), static_cast<std::uint32_t>(body.size())));
    });
  }
  // Moves the ACK timer on once the router has the next request.
  bool NextRequest(int requests) {
    // Datagrams travel in real time while the ACK timer follows the test clock, so the request
    // must have been counted before the clock moves. Otherwise a timer could expire ahead of the
    // datagram it belongs to.
    if (!RunUntil([&]() { return side_->UdpRequests() >= requests; })) return false;
    Advance(boost::posix_time::seconds(2));
    return true;
  }

  LogCapture capture_;
  peers::LoopbackBlock block_;
  // Declared before side_, which keeps a reference to it, so the log is destroyed after the side.
  peers::FrameLog log_;
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::unique_ptr<peers::RouterUdpSide> side_;
  std::unique_ptr<oxnetwork::UdpToRouterConnector> connector_;
  std::vector<oxasiolib::ConnectResult> results_;
  std::shared_ptr<oxasiolib::CUdpConnection> taken_;
  int finished_ = 0;
};

TEST_F(RouterUdpSideTest, TheRoutersInitiationLeadsToAUdpPath) {
  Start(Script::Answer, false);
  EXPECT_TRUE(side_->StatesFromLegs().empty());
  ToDevice(peers::RouterUdpSide::InitiationBody());
  ASSERT_TRUE(RunUntil([this]() { return !results_.empty(); }));
  EXPECT_EQ(results_, std::vector<oxasiolib::ConnectResult>{oxasiolib::ConnectResult::Connected});
  // 1 is the device's reply to the initiation and 6 follows the acknowledgement. There is no wait
  // here, so 6 must already have reached the leg when the result is seen.
  EXPECT_EQ(side_->StatesFromLegs(), (std::vector<std::uint32_t>{1, 6}));
  EXPECT_EQ(side_->UdpRequests(), 1);
  // The request and the acknowledgement went through the frame log.
  const auto requests = [this]() {
    int n = 0;
    for (const auto& frame : log_.Frames(peers::FrameDirection::In)) n += frame.Type() == 72 ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(RunUntil([&]() { return requests() == 1; }));
  ASSERT_TRUE(taken_);
  // 0x5151 is the default ownNumber in Options, which FromLeg writes at byte 8 of its answer.
  EXPECT_EQ(taken_->GetPartnerConnectionNumber(), 0x5151);
}

TEST_F(RouterUdpSideTest, AnAcknowledgementOnTheLegSucceeds) {
  // Acknowledged on the leg: success without any datagram to the device.
  Start(Script::AckOnTheLeg, true);
  ASSERT_TRUE(RunUntil([this]() { return !results_.empty(); }));
  EXPECT_EQ(results_.back(), oxasiolib::ConnectResult::Connected);
}

TEST_F(RouterUdpSideTest, OnlyTheThirdRequestIsAcknowledged) {
  Start(Script::AckOnlyRequestN, true, 3);
  // Each call lets one unanswered request run into its two-second step. The third request is
  // acknowledged, so the clock is not moved again.
  ASSERT_TRUE(NextRequest(1));
  ASSERT_TRUE(NextRequest(2));
  ASSERT_TRUE(RunUntil([this]() { return !results_.empty(); }));
  EXPECT_EQ(results_.back(), oxasiolib::ConnectResult::Connected);
  EXPECT_EQ(side_->UdpRequests(), 3);
}

TEST_F(RouterUdpSideTest, AnAcknowledgementFromAnotherPortIsNotTaken) {
  Start(Script::AnswerFromOtherPort, true);
  // Waiting for the log line proves that the acknowledgement reached the connector. Without it,
  // results_ would be empty simply because nothing had arrived yet. The attempt is still open
  // afterwards and ends with the shutdown in TearDown.
  ASSERT_TRUE(RunUntil([this]() { return capture_.Contains(L"UTR.HandleDatagram: ack from "); }));
  EXPECT_TRUE(results_.empty());
}

TEST_F(RouterUdpSideTest, WithoutUdpAnswersTheSixthExpiryFails) {
  Start(Script::DropUdp, true);
  // Requests 1 to 6 each arrive and then get two seconds, so the sixth step is the one that ends
  // the attempt.
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(NextRequest(i));
  ASSERT_TRUE(RunUntil([this]() { return !results_.empty(); }));
  EXPECT_EQ(results_.back(), oxasiolib::ConnectResult::Failed);
  EXPECT_TRUE(capture_.Contains(L"timeout waiting for ACK (final)"));
  // DropUdp still counts requests, which is what lets NextRequest work, but leaves the
  // acknowledgement count at 0.
  EXPECT_EQ(side_->AcksSent(), 0);
}

TEST_F(RouterUdpSideTest, ASilentRouterLetsTheAttemptTimeOut) {
  Start(Script::Silent, true);
  // The Silent script records requestState 1 before dropping it, so this shows that the attempt is
  // under way before the clock jumps 30 seconds.
  ASSERT_TRUE(RunUntil([this]() { return side_->StatesFromLegs().size() == 1; }));
  Advance(boost::posix_time::seconds(30));
  ASSERT_TRUE(RunUntil([this]() { return !results_.empty(); }));
  EXPECT_TRUE(capture_.Contains(L"establish udp connection timed out"));
}

}  // namespace
}  // namespace oxtest::router_udp_side_test
