#include "transport/udp/CUdpConnection.h"

#include "core/commands/CCommand.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireDatagram.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/carrier/ICarrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/UdpCmdBufferFactory.h"
#include "transport/udp/UdpStatistics.h"
#include "transport/udp/UdpTransmissionControl.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::cudp_connection_test {
namespace {

namespace pt = boost::posix_time;
using oxasiolib::CUdpConnection;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::UdpStatistics;
using udptest::Bytes;
using udptest::ScriptedUdpSocket;
using Endpoint = CUdpConnection::Endpoint;

constexpr std::uint16_t kPartner = 0x2211;

// A UDP carrier that records the payloads it is handed and takes them at
// once, or holds them until the test releases them; a payload without the V1
// magic is reported as a wrong magic code before it is taken.
class DatagramCarrier : public oxasiolib::ICarrier {
 public:
  explicit DatagramCarrier(std::shared_ptr<oxasiolib::IRemoteSession> session) : session_(std::move(session)) {}

  void ReceiveData(const std::shared_ptr<oxasiolib::ICmdBuffer>& buffer,
                   const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    const auto datagram = std::dynamic_pointer_cast<IUdpCmdBuffer>(buffer);
    payloads.push_back(udptest::Payload(*datagram));
    held.push_back({datagram, connection});
    if (!hold) ReleaseAll();
  }
  void ReleaseAll() {
    for (auto& [datagram, connection] : held) {
      const Bytes payload = udptest::Payload(*datagram);
      auto udp = std::static_pointer_cast<CUdpConnection>(connection);
      if (payload.size() < 2 || payload[0] != 0x17 || payload[1] != 0x24) udp->ReportWrongMagicCode();
      connection->ReadConsumed();
    }
    held.clear();
  }
  void RemoveConnection(const std::shared_ptr<oxasiolib::IConnection>&) override { ++removed; }
  void EndCarrier(bool, const std::shared_ptr<oxasiolib::IConnection>&) override {}
  std::shared_ptr<oxasiolib::IRemoteSession> GetRemoteSession() const override { return session_; }
  void SetRemoteAddress(const boost::asio::ip::address&) override {}
  int GetType() const override { return Type_Udp; }
  void SendCmd(const oxhelper::CCommand&, oxasiolib::SendHandler, oxasiolib::SendHandler) override {}
  bool CanAwaitReconnect() override { return false; }
  bool WasEndSessionSent() const override { return false; }

  bool hold = false;
  std::vector<Bytes> payloads;
  std::vector<std::pair<std::shared_ptr<IUdpCmdBuffer>, std::shared_ptr<oxasiolib::IConnection>>> held;
  int removed = 0;

 private:
  std::shared_ptr<oxasiolib::IRemoteSession> session_;
};

class CUdpConnectionTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { previous_ = oxplatform::SetClock(platformClock_); }
  void TearDown() override {
    if (connection_) connection_->Close(false);
    Poll();
    oxplatform::SetClock(previous_);
  }

  // A connection for a router over the scripted socket, the partner at
  // peer_ and applied; version -1 keeps the legacy controls.
  void Make(int version) {
    connection_ = udptest::MakeScriptedConnection(io_, clock_->Factory(), socket_);
    connection_->SetPartnerConnectionNumber(kPartner);
    if (version >= 0) connection_->SwitchTransmissionControl(static_cast<std::uint32_t>(version));
    socket_->RemoteEndpoint() = peer_;
    connection_->ApplyRemoteEndpoint();
    carrier_ = std::make_shared<DatagramCarrier>(session_);
    connection_->setRemoteSession(carrier_);
    connection_->InitTransmissionControl();
    connection_->StartRead();
    Poll();
  }

  // A datagram from the sender; waits until the connection receives again.
  void Inject(const Bytes& datagram, const Endpoint& from) {
    ASSERT_TRUE(socket_->Inject(datagram, from));
    Poll();
  }
  void Inject(const Bytes& datagram) { Inject(datagram, peer_); }

  // An unnumbered datagram with the partner's number and the frame (the
  // legacy controls pass it as it is).
  static Bytes Legacy(const Bytes& frame, std::uint16_t number = kPartner) {
    return udptest::Concat(udptest::PlcHeader(0, 0, number, 0x03), frame);
  }
  // A PLC heartbeat whose frame claims more body than it has: it does not parse.
  static Bytes CutHeartbeat() {
    return udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07), Bytes{0x17, 0x24, 108, 9, 0});
  }
  static Bytes Heartbeat() {
    return udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07), udptest::Frame(108, {}));
  }
  // An unnumbered data-stream datagram (delivered by the tolerant cache).
  static Bytes Data(std::uint32_t local, std::uint16_t number = kPartner) {
    return udptest::Concat(udptest::PlcHeader(0, 0, number, 0x07), udptest::DataStreamFrame(9, local, 4));
  }
  int Count(int index) const { return connection_->GetStatistics()->Get(index); }
  // "<name>[<connection id>]<text>", as the connection's log lines begin.
  std::wstring Line(const std::wstring& name, const std::wstring& text) const {
    return name + L"[" + std::to_wstring(connection_->GetConnectionID()) + L"]" + text;
  }
  std::shared_ptr<IUdpCmdBuffer> Command(std::uint16_t type, std::size_t size, std::uint8_t flags = 0) {
    std::vector<std::uint8_t> body(size, 0x42);
    oxhelper::CCommand command(type, body.data(), static_cast<std::uint32_t>(body.size()));
    if (flags != 0) command.SetFlags(flags);
    return connection_->GetBufferFactory()->CreateCmdBuffer(command);
  }
  std::vector<std::uint8_t> SentTypes() const {
    std::vector<std::uint8_t> out;
    for (const auto& sent : socket_->sent) out.push_back(sent.bytes.size() > 13 ? sent.bytes[13] : 0);
    return out;
  }

  std::shared_ptr<oxplatform::ManualClock> platformClock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  Endpoint peer_{boost::asio::ip::make_address("127.0.0.1"), 47000};
  std::shared_ptr<CUdpConnection> connection_;
  ScriptedUdpSocket* socket_ = nullptr;
  std::shared_ptr<DatagramCarrier> carrier_;
};

TEST_F(CUdpConnectionTest, ConnectionNumberAndPayloadLimits) {
  EXPECT_EQ(CUdpConnection::MakeConnectionNumber(70000, 5), 4469);
  Make(-1);
  // Without published settings the client id is 0.
  EXPECT_EQ(connection_->GetConnectionNumber(), static_cast<std::uint16_t>(connection_->GetConnectionID()));
  EXPECT_EQ(connection_->GetMaxPayload(), 448);
  connection_->RaiseMaxPayload(300);
  EXPECT_EQ(connection_->GetMaxPayload(), 448);
  connection_->RaiseMaxPayload(1500);
  EXPECT_EQ(connection_->GetMaxPayload(), 1008);
  connection_->RaiseMaxPayload(600);
  EXPECT_EQ(connection_->GetMaxPayload(), 1008);
  EXPECT_EQ(connection_->GetType(), oxasiolib::IConnection::Type_Udp);
  EXPECT_EQ(connection_->GetRemotePort(), 47000);
}

// Only the partner's number from the partner's endpoint is read; anything
// else is counted "wa" and leaves the run of undecodable datagrams alone.
TEST_F(CUdpConnectionTest, DatagramsFromAnyoneButThePartnerAreCountedAndDropped) {
  Make(0);
  for (int i = 0; i < 3; ++i) Inject(CutHeartbeat());
  ASSERT_EQ(connection_->GetUndecodableRun(), 3);
  const Endpoint otherPort(peer_.address(), 47001);
  const Endpoint otherAddress(boost::asio::ip::make_address("127.0.0.2"), 47000);
  Inject(Data(1, kPartner + 1));
  Inject(Data(2), otherPort);
  Inject(Data(3), otherAddress);
  EXPECT_EQ(Count(UdpStatistics::WrongConnectionNumber), 3);
  EXPECT_TRUE(carrier_->payloads.empty());
  EXPECT_EQ(connection_->GetUndecodableRun(), 3);
  Inject(Data(4));
  ASSERT_EQ(carrier_->payloads.size(), 1u);
  EXPECT_EQ(connection_->GetUndecodableRun(), 0);
  EXPECT_TRUE(socket_->IsReceiving());
}

TEST_F(CUdpConnectionTest, SixteenUndecodableDatagramsInARowEndThePath) {
  Make(0);
  oxtest::LogCapture log;
  for (int i = 0; i < 15; ++i) Inject(CutHeartbeat());
  Inject(Data(1));
  for (int i = 0; i < 15; ++i) Inject(CutHeartbeat());
  EXPECT_FALSE(connection_->IsClosing());
  EXPECT_FALSE(connection_->IsHeartbeatLost());
  Inject(CutHeartbeat());
  EXPECT_TRUE(connection_->IsClosing());
  EXPECT_TRUE(connection_->IsHeartbeatLost());
  EXPECT_EQ(carrier_->removed, 1);
  EXPECT_TRUE(log.Contains(Line(L"UdpConnection", L": 16 undecodable datagrams in a row, closing"), 200));
}

// A wrong magic code is found by the carrier, after the connection handed the
// datagram on: its report comes before the datagram's ReadConsumed.
TEST_F(CUdpConnectionTest, WrongMagicCodesReportedByTheCarrierCountTowardsTheRun) {
  Make(-1);
  const Bytes bad = Legacy(Bytes{0xAA, 0xBB, 107, 1, 0, 7});
  for (int i = 0; i < 15; ++i) Inject(bad);
  Inject(Legacy(udptest::Frame(107, {1})));
  for (int i = 0; i < 15; ++i) Inject(bad);
  EXPECT_FALSE(connection_->IsClosing());
  Inject(bad);
  EXPECT_TRUE(connection_->IsClosing());
  EXPECT_EQ(Count(UdpStatistics::InvalidPacket), 31);
}

// Datagrams handed to the carrier are outstanding until it takes them: at 64
// the data of further datagrams is dropped unread, heartbeats still count.
TEST_F(CUdpConnectionTest, DataWaitsAtSixtyFourOutstandingWhileHeartbeatsStillCount) {
  Make(-1);
  connection_->StartHeartbeat();
  carrier_->hold = true;
  for (std::uint8_t i = 0; i < 80; ++i) Inject(Legacy(udptest::Frame(107, {i})));
  EXPECT_EQ(carrier_->payloads.size(), 64u);
  EXPECT_EQ(connection_->GetOutstandingDatagrams(), 64u);
  // Heartbeats every 10 s keep the path for 60 s.
  for (int i = 0; i < 6; ++i) {
    Advance(pt::seconds(10));
    Inject(Legacy(udptest::Frame(108, {})));
  }
  EXPECT_FALSE(connection_->IsHeartbeatLost());
  EXPECT_FALSE(connection_->IsClosing());
  carrier_->ReleaseAll();
  Poll();
  EXPECT_EQ(connection_->GetOutstandingDatagrams(), 0u);
  Inject(Legacy(udptest::Frame(107, {0xEE})));
  ASSERT_EQ(carrier_->payloads.size(), 65u);
  EXPECT_EQ(carrier_->payloads.back().back(), 0xEE);
}

TEST_F(CUdpConnectionTest, WithoutHeartbeatsThePathIsLostAfter17001Ms) {
  Make(0);
  oxtest::LogCapture log;
  connection_->StartHeartbeat();
  Advance(pt::seconds(4));
  // The heartbeat goes out as a bypass datagram of type 108.
  ASSERT_FALSE(socket_->sent.empty());
  EXPECT_EQ(SentTypes().back(), 108);
  for (int i = 0; i < 3; ++i) Advance(pt::seconds(4));
  EXPECT_FALSE(connection_->IsHeartbeatLost());
  Advance(pt::seconds(4));
  Advance(pt::milliseconds(1001));
  EXPECT_TRUE(connection_->IsHeartbeatLost());
  EXPECT_TRUE(connection_->IsClosing());
  EXPECT_TRUE(log.Contains(Line(L"UdpConnection", L": Lost Heartbeat"), 200));
}

TEST_F(CUdpConnectionTest, HeartbeatDisabledStartsNothing) {
  Make(0);
  connection_->SetHeartbeatDisabled(true);
  connection_->StartHeartbeat();
  for (int i = 0; i < 6; ++i) Advance(pt::seconds(4));
  for (std::uint8_t type : SentTypes()) EXPECT_NE(type, 108);
  EXPECT_FALSE(connection_->IsClosing());
}

TEST_F(CUdpConnectionTest, WriteFailuresReachTheCallbacksOnce) {
  Make(0);
  oxtest::LogCapture log;
  std::vector<boost::system::error_code> outcomes;
  auto record = [&outcomes](const boost::system::error_code& error) { outcomes.push_back(error); };
  // ENOBUFS: written as far as anyone can tell, counted "cdp".
  socket_->sendErrors.push_back(boost::asio::error::no_buffer_space);
  connection_->SendData(Command(107, 20), record);
  Poll();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0]);
  EXPECT_EQ(Count(UdpStatistics::ConnectionDroppedPacket), 1);
  // Another error while another datagram is in flight: the callbacks hear
  // it, the connection stays.
  socket_->holdSends = true;
  connection_->SendData(Command(107, 20), record);
  connection_->SendData(Command(107, 20), record);
  Poll();
  ASSERT_EQ(socket_->held.size(), 2u);
  socket_->CompleteHeld(boost::asio::error::connection_refused);
  Poll();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1], boost::asio::error::connection_refused);
  EXPECT_FALSE(connection_->IsClosing());
  // The last one in flight fails too: the connection closes.
  socket_->CompleteHeld(boost::asio::error::connection_refused);
  Poll();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2], boost::asio::error::connection_refused);
  EXPECT_TRUE(connection_->IsClosing());
  EXPECT_TRUE(log.Contains(
      Line(L"CUdpConnection", L"::HandleWrite(): Send failed with Error: 111 Connection refused, bytes_transferred=0"),
      100));
}

TEST_F(CUdpConnectionTest, BypassGoesAtOnceWhileFlowControlHoldsNumberedDatagrams) {
  Make(0);
  // Version 1 holds 40,960 unacknowledged bytes: 50 datagrams of 1,000 bytes overrun it.
  for (int i = 0; i < 50; ++i) connection_->SendData(Command(118, 1000), oxasiolib::SendHandler());
  Poll();
  const std::size_t firstRound = socket_->sent.size();
  ASSERT_LT(firstRound, 50u);
  EXPECT_GT(connection_->GetSendQueueCount(), 0u);
  connection_->SendUdpControlCommand(oxhelper::CCommand(108));
  Poll();
  ASSERT_EQ(socket_->sent.size(), firstRound + 1);
  EXPECT_EQ(SentTypes().back(), 108);
  // The peer acknowledges everything sent (not the heartbeat, which has no
  // number), in the frame as it travels (the body rotated): the can-send
  // callback runs the send loop.
  const std::uint32_t highest =
      connection_->GetTransmissionControl().GetFlowControl()->GetHighestSentPacketNumber().GetValue();
  ASSERT_EQ(highest, firstRound);
  peers::WireAck ack;
  ack.ackNumber = highest;
  Inject(udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07),
                         peers::WireFrameV1(peers::kWireUdpAckPackets, peers::WireAckBody(ack))));
  Poll();
  EXPECT_EQ(socket_->sent.size(), 51u);
  EXPECT_EQ(connection_->GetSendQueueCount(), 0u);
}

TEST_F(CUdpConnectionTest, ReadErrors) {
  Make(0);
  {
    oxtest::LogCapture log;
    socket_->Fail(boost::asio::error::operation_aborted);
    Poll();
    EXPECT_TRUE(connection_->IsClosing());
    EXPECT_TRUE(log.Lines().empty() || !log.Contains(L"HandleReadError"));
    EXPECT_EQ(Count(UdpStatistics::ReceiveFailed), 0);
  }
  Make(0);
  oxtest::LogCapture log;
  socket_->Fail(boost::asio::error::connection_refused);
  Poll();
  EXPECT_TRUE(connection_->IsClosing());
  EXPECT_TRUE(log.Contains(Line(L"CUdpConnection", L"::HandleReadError(): Error occured.  RemoteSession 4711 "
                                                   L"(ClientID: 0) IP: 127.0.0.1, Error: Connection refused"),
                           300));
}

// What the path holds when its carrier goes: the unacknowledged datagrams
// under their numbers, the queued ones, and fresh numbers after the highest sent.
TEST_F(CUdpConnectionTest, CollectionHoldsUnacknowledgedAndQueuedDatagrams) {
  Make(0);
  socket_->holdSends = false;
  for (int i = 0; i < 50; ++i) connection_->SendData(Command(118, 1000), oxasiolib::SendHandler());
  Poll();
  const std::size_t sent = socket_->sent.size();
  std::shared_ptr<oxasiolib::UnacknowledgedBufferCollector> collected;
  connection_->CollectUnacknowledgedBuffers(
      [&collected](const std::shared_ptr<oxasiolib::UnacknowledgedBufferCollector>& c) { collected = c; });
  Poll();
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->GetCache().GetHeld().size(), 50u);
  EXPECT_EQ(collected->GetCache().GetHeld().begin()->first.GetValue(), 1u);
  EXPECT_EQ(collected->GetCache().GetHeld().rbegin()->first.GetValue(), 50u);
  EXPECT_LT(sent, 50u);
}

}  // namespace
}  // namespace oxtest::cudp_connection_test
