/*
 * Drives a UdpToRouterConnector through whole attempts, with a scripted socket, a recording
 * session and a clock that the tests advance by hand. Input arrives as type-72 commands through
 * the session path or as datagrams injected into the socket. The outcome is read from the commands
 * the session recorded, the datagrams the socket kept, the log lines and the two callbacks. Start
 * has to come first, because it creates the connector and with it the socket the helpers use. The
 * helpers poll after each step, so a test sees the state after the queued work has run.
 */
#include "network/udp/UdpToRouterConnector.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/udp/CmdUdpToRouter.h"
#include "network/udp/UdpToRouterSMFront.h"
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/EmergingUdpConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::udp_to_router_connector_test {
namespace {

using udptest::Bytes;
using Endpoint = oxasiolib::IUdpSocket::Endpoint;

const Endpoint kRouter(boost::asio::ip::make_address("127.0.0.1"), 40000);

// A type-72 command of the bytes.
oxhelper::CCommand Command72(const Bytes& data) {
  return oxhelper::CCommand(72, data.data(), static_cast<std::uint32_t>(data.size()));
}

// A 32-byte record with only its state filled in. The first byte holds the size, 0x20, and the
// state stands at offset 4; tests patch further fields by offset.
Bytes Record(std::uint32_t state) {
  oxnetwork::CmdUdpToRouter record;
  record.requestState = state;
  const auto bytes = record.Serialize();
  return Bytes(bytes.begin(), bytes.end());
}

// The router's response: 127.0.0.1:40000, connection number 0x1234, packet size 1008, a token.
Bytes Response() {
  // Fields are little-endian: 0x40 0x9C is 0x9C40 = 40000, 0xF0 0x03 is 0x03F0 = 1008, and the
  // address is stored from its last octet to its first. State 2 marks the record as the router's
  // response.
  Bytes bytes = Record(2);
  bytes[2] = 0x40;
  bytes[3] = 0x9C;
  bytes[8] = 0x34;
  bytes[9] = 0x12;
  bytes[10] = 0xF0;
  bytes[11] = 0x03;
  for (int i = 0; i < 16; ++i) bytes[12 + i] = static_cast<std::uint8_t>(0xA0 + i);
  bytes[28] = 0x01;
  bytes[29] = 0x00;
  bytes[30] = 0x00;
  bytes[31] = 0x7F;
  return bytes;
}

class UdpToRouterConnectorTest : public transporttest::TransportFixture {
 protected:
  struct Result {
    oxasiolib::ConnectResult result;
    bool flag;
    std::shared_ptr<oxasiolib::CUdpConnection> connection;
  };

  // Lines of level 100 are still written at this setting, but with (*) where level 70 names the
  // active states.
  void SetUp() override { oxhelper::SetLogLevel(100); }
  void TearDown() override {
    // The connector is stopped and the queue drained before the connections are closed and the
    // connector is destroyed. The callbacks capture this fixture, so their queued work has to run
    // while its members still exist.
    if (connector_) connector_->Shutdown();
    Poll();
    for (const Result& result : results_) {
      if (result.connection) result.connection->Close(false);
    }
    Poll();
    connector_.reset();
    Poll();
  }

  void Start(bool mode) {
    connector_ = std::make_unique<oxnetwork::UdpToRouterConnector>(
        io_,
        [this](const std::shared_ptr<oxasiolib::CUdpConnection>&, oxasiolib::CUdpConnection::Strand&) {
          auto made = std::make_unique<udptest::ScriptedUdpSocket>(io_);
          // Ownership goes to the caller of the factory; socket_ is only a view, valid while that
          // owner keeps the socket, and a further Start replaces it.
          socket_ = made.get();
          return made;
        },
        clock_->Factory());
    connector_->Create(
        session_, mode ? 1 : 0,
        [this](oxasiolib::ConnectResult result, bool flag, const std::shared_ptr<oxasiolib::CUdpConnection>& c) {
          results_.push_back({result, flag, c});
        },
        [this]() { ++finished_; });
    connector_->Start();
    Poll();
  }
  void Command(const Bytes& data) {
    connector_->ProcessCommand(Command72(data));
    Poll();
  }
  // A datagram of the router (its state-2 connection number) with one frame.
  bool Datagram(const Bytes& frameData, const Endpoint& from, std::uint8_t type = 72) {
    // The return value tells whether the socket took the datagram. Tests assert it, so that a
    // datagram nobody received cannot pass for one that was read and ignored.
    const bool injected = socket_->Inject(udptest::Concat(udptest::PlcHeader(0, 0, 0x1234, 0x07), udptest::Frame(type, frameData)), from);
    Poll();
    return injected;
  }
  std::uint16_t OwnNumber() const {
    return connector_->GetMachine()->GetEmergingConnection()->GetConnectionNumber();
  }
  std::vector<Bytes> SessionBodies() const {
    std::vector<Bytes> bodies;
    for (const auto& sent : session_->SentCommands()) {
      EXPECT_EQ(sent.command.GetCommandType(), 72);
      bodies.emplace_back(sent.command.GetData(), sent.command.GetData() + sent.command.GetLength());
    }
    return bodies;
  }
  void ExpectFailure(const std::wstring& text) {
    // A failed attempt gives exactly one result and one finished report. After a success finished_
    // is still 0, as the acknowledgement test shows.
    EXPECT_TRUE(log_.Contains(L"UDP: create udp connection was not successful: " + text + L": (*)", 100));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].result, oxasiolib::ConnectResult::Failed);
    EXPECT_FALSE(results_[0].flag);
    EXPECT_EQ(finished_, 1);
  }

  LogCapture log_;
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::unique_ptr<oxnetwork::UdpToRouterConnector> connector_;
  udptest::ScriptedUdpSocket* socket_ = nullptr;
  std::vector<Result> results_;
  int finished_ = 0;
};

TEST_F(UdpToRouterConnectorTest, ModeTrueSendsTheClientRequestOnce) {
  Start(true);
  // State 1 is the client's request. It carries the connector's own connection number at offset 8,
  // low byte first, and zeros up to 32 bytes.
  Bytes expected = {0x20, 0, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(OwnNumber() & 0xFF),
                    static_cast<std::uint8_t>(OwnNumber() >> 8)};
  expected.resize(32, 0);
  EXPECT_EQ(SessionBodies(), std::vector<Bytes>{expected});
  EXPECT_TRUE(results_.empty());
}

TEST_F(UdpToRouterConnectorTest, ModeFalseWaitsForTheInitiationAndTimesOutAfterThirtySeconds) {
  Start(false);
  EXPECT_TRUE(session_->SentCommands().empty());
  // State 5 is the initiation; only now does the connector send its request.
  Command(Record(5));
  EXPECT_EQ(SessionBodies().size(), 1u);
  log_.Clear();
  // A repeated initiation finds no transition in any of the four regions, so four lines are logged
  // and no second request is sent.
  Command(Record(5));
  int lines = 0;
  for (const auto& [level, text] : log_.Lines()) {
    if (text.find(L"UDP: no transition from state ") == 0 && level == 100) ++lines;
  }
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(SessionBodies().size(), 1u);
  // 29 seconds and then one more pin the limit to exactly 30.
  Advance(boost::posix_time::seconds(29));
  EXPECT_TRUE(results_.empty());
  Advance(boost::posix_time::seconds(1));
  ExpectFailure(L"establish udp connection timed out");
}

TEST_F(UdpToRouterConnectorTest, UdpRequestsAreResentEveryTwoSecondsAndTheSixthExpiryFails) {
  Start(true);
  Command(Response());
  // The response triggers the first datagram at once, and five expiries add five more. The sixth
  // expiry, after 12 seconds, sends nothing and fails the attempt.
  for (int i = 0; i < 5; ++i) Advance(boost::posix_time::seconds(2));
  ASSERT_EQ(socket_->sent.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Bytes& datagram = socket_->sent[i].bytes;
    // The first three requests are padded to the router's packet size and the last three are
    // smaller: 11 + 5 + 1008 = 1024 bytes, then 11 + 5 + 448 = 464. The record repeats the size in
    // use, 0x03F0 or 0x01C0.
    const bool large = i < 3;
    SCOPED_TRACE(i);
    EXPECT_EQ(socket_->sent[i].to, kRouter);
    ASSERT_EQ(datagram.size(), large ? 1024u : 464u);
    const std::size_t record = 11 + 5;
    EXPECT_EQ(datagram[11 + 2], 72);
    EXPECT_EQ(datagram[record], 0x20);
    EXPECT_EQ(datagram[record + 1], 0x00);
    EXPECT_EQ(datagram[record + 4], 3);
    EXPECT_EQ(datagram[record + 10], large ? 0xF0 : 0xC0);
    EXPECT_EQ(datagram[record + 11], large ? 0x03 : 0x01);
    const Bytes response = Response();
    // The 16 token bytes must come back exactly as the router sent them.
    EXPECT_EQ(Bytes(datagram.begin() + record + 12, datagram.begin() + record + 28),
              Bytes(response.begin() + 12, response.begin() + 28));
  }
  EXPECT_TRUE(results_.empty());
  Advance(boost::posix_time::seconds(2));
  ExpectFailure(L"timeout waiting for ACK (final)");
  EXPECT_EQ(socket_->sent.size(), 6u);
}

TEST_F(UdpToRouterConnectorTest, TheRoutersAcknowledgementOverUdpSucceedsAndTheNextDatagramGoesToTheConnection) {
  Start(true);
  Command(Response());
  ASSERT_TRUE(Datagram(Record(4), kRouter));
  EXPECT_TRUE(log_.Contains(L"UDP: ProcessRouterAck -- send client ACK: (*)", 100));
  // State 6 is the client's acknowledgement. It goes over the session, not over the socket, and
  // follows the request that is already at index 0.
  Bytes ack = {0x20, 0, 0, 0, 6, 0, 0, 0};
  ack.resize(32, 0);
  const auto bodies = SessionBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], ack);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].result, oxasiolib::ConnectResult::Connected);
  EXPECT_FALSE(results_[0].flag);
  ASSERT_TRUE(results_[0].connection);
  EXPECT_EQ(results_[0].connection->GetPartnerConnectionNumber(), 0x1234);
  EXPECT_EQ(results_[0].connection->GetMaxPayload(), 1008);
  EXPECT_FALSE(results_[0].connection->IsHeartbeatDisabled());
  // Success alone does not finish the connector, because its receive is still outstanding; the
  // next datagram ends that and brings the count to 1.
  EXPECT_EQ(finished_, 0);
  // The outstanding receive takes the next datagram for the connection.
  ASSERT_TRUE(Datagram(Record(4), kRouter));
  EXPECT_TRUE(log_.Contains(L"UDP: delegate received datagram: (*)", 100));
  EXPECT_EQ(finished_, 1);
  connector_->Shutdown();
  Poll();
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(results_.size(), 1u);
}

// Anyone who reaches the socket could otherwise turn a failing attempt into
// a path to a router that never agreed.
TEST_F(UdpToRouterConnectorTest, AnAcknowledgementFromAnotherEndpointIsIgnored) {
  Start(true);
  Command(Response());
  // Only the port differs from the router's, so a comparison of addresses alone would let this one
  // through.
  const Endpoint other(boost::asio::ip::make_address("127.0.0.1"), 40001);
  ASSERT_TRUE(Datagram(Record(4), other));
  EXPECT_TRUE(log_.Contains(L"UDP: UTR.HandleDatagram: ack from 127.0.0.1:40001 ignored: (*)", 200));
  EXPECT_TRUE(results_.empty());
  // The receive was started again, so the real router can still answer.
  EXPECT_TRUE(socket_->IsReceiving());
  // Over the session the acknowledgement still counts.
  Command(Record(4));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].result, oxasiolib::ConnectResult::Connected);
}

TEST_F(UdpToRouterConnectorTest, CommandsThatAreNotUsableAreLoggedAndIgnored) {
  Start(true);
  struct Case {
    oxhelper::CCommand command;
    std::wstring line;
    int level;
  };
  Bytes state3 = Record(3);
  Bytes sizeTwo = {0x02, 0x00};
  Bytes shortRecord = Record(2);
  shortRecord.resize(20);
  shortRecord[0] = 20;
  const std::vector<Case> cases = {
      {oxhelper::CCommand(10, state3.data(), 32), L"UDP: UTR.DispatchCmd: ignore ccmd type 10: (*)", 300},
      {Command72(state3), L"UDP: UTR.ProcessCmd: received unexpected requestState 3: (*)", 200},
      {Command72(Bytes{0x20}), L"UDP: UTR.VerifyCmdUdpToRouter: cmd has size of 1 and is too short: (*)", 300},
      {Command72(sizeTwo), L"UDP: UTR.VerifyCmdUdpToRouter: cmd has size of 2 and is too short: (*)", 300},
      // Shorter than a record, though its size field agrees: never read past the data.
      {Command72(shortRecord), L"UDP: UTR.VerifyCmdUdpToRouter: cmd has size of 20 and is too short: (*)", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    log_.Clear();
    connector_->ProcessCommand(c.command);
    Poll();
    EXPECT_TRUE(log_.Contains(c.line, c.level));
  }
  // Only the request from the start was sent; none of these commands moved the attempt on.
  EXPECT_EQ(SessionBodies().size(), 1u);
  EXPECT_TRUE(socket_->sent.empty());
}

TEST_F(UdpToRouterConnectorTest, StopWhileWaitingForTheAcknowledgementReportsTheShutdownOnce) {
  Start(true);
  Command(Response());
  connector_->Shutdown();
  Poll();
  ExpectFailure(L"UdpToRouterConnector is shutting down");
  connector_->Shutdown();
  Poll();
  // 30 seconds cover both the resend expiries and the limit for the whole attempt, so a timer left
  // running would show up here.
  Advance(boost::posix_time::seconds(30));
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(finished_, 1);
  EXPECT_FALSE(log_.Contains(L"timeout waiting for ACK"));
}

// A connector that goes without its Shutdown (its owner went) closes the
// connection it made, unless a success handed it on for a carrier: then it
// stays open, also before a carrier is attached to it.
TEST_F(UdpToRouterConnectorTest, AConnectorThatGoesClosesItsConnectionUnlessASuccessHandedItOn) {
  for (const bool succeeded : {false, true}) {
    SCOPED_TRACE(succeeded ? "succeeded" : "failed");
    // Both passes share one fixture, and the checks below expect a single result from each.
    results_.clear();
    Start(true);
    Command(Response());
    if (succeeded) {
      ASSERT_TRUE(Datagram(Record(4), kRouter));
    } else {
      for (int i = 0; i < 6; ++i) Advance(boost::posix_time::seconds(2));
    }
    ASSERT_EQ(results_.size(), 1u);
    ASSERT_EQ(results_[0].result == oxasiolib::ConnectResult::Connected, succeeded);
    // This reference keeps the connection alive after the connector has gone, so that its closing
    // state can still be asked.
    const std::shared_ptr<oxasiolib::CUdpConnection> connection = results_[0].connection;
    ASSERT_TRUE(connection);
    connector_.reset();
    Poll();
    EXPECT_EQ(connection->IsClosing(), !succeeded);
    connection->Close(false);
    Poll();
  }
}

TEST_F(UdpToRouterConnectorTest, ReceiveErrorsEndTheAttemptOnlyAfterSixteenInARow) {
  Start(true);
  Command(Response());
  const auto refused = boost::asio::error::connection_refused;
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(socket_->Fail(refused));
    Poll();
  }
  // Any received datagram resets the error count, even one whose state 3 is unexpected. Without
  // the reset the next 15 errors would make 30 in a row and end the attempt early; so the failure
  // comes only with the sixteenth after it.
  ASSERT_TRUE(Datagram(Record(3), kRouter));
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(socket_->Fail(refused));
    Poll();
  }
  EXPECT_TRUE(results_.empty());
  ASSERT_TRUE(socket_->Fail(refused));
  Poll();
  const std::string message = boost::system::error_code(refused).message();
  ExpectFailure(std::wstring(message.begin(), message.end()));
}

TEST_F(UdpToRouterConnectorTest, AtLevelSeventyTheLinesNameTheActiveStates) {
  // SetUp chose 100, so the level is lowered before the machine starts.
  oxhelper::SetLogLevel(70);
  Start(true);
  Command(Response());
  Advance(boost::posix_time::seconds(2));
  EXPECT_TRUE(log_.Contains(L"UDP: timeout waiting for ACK: (N9oxasiolib7oxudpsm5AllOkE|N9oxasiolib7oxudpsm9ReceivingE|"
                            L"N9oxasiolib7oxudpsm11ReadyToSendE|N9oxnetwork16WaitForRouterAckE)",
                            100));
}

}  // namespace
}  // namespace oxtest::udp_to_router_connector_test
