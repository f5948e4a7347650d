#include "tests/peers/udp/UdpDatagramPeer.h"

#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/LossyUdpSocket.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/UdpCarrier.h"
#include "transport/udp/UdpStatistics.h"
#include "transport/udp/UdpTransmissionControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::udp_datagram_peer_test {
namespace {

using oxasiolib::CUdpConnection;
using peers::FrameDirection;
using peers::FrameRecord;

// The device's UDP carrier to the partner (version 2) against the datagram peer.
class UdpDatagramPeerTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    connection_ = CUdpConnection::CreateForRouter(
        [this](const std::shared_ptr<CUdpConnection>&, CUdpConnection::Strand&) {
          auto socket = std::make_unique<udptest::LossyUdpSocket>(
              std::make_unique<oxasiolib::NativeUdpSocket>(io_, block_.Address(41)), DropPerMille(), 0, 3);
          socket_ = socket.get();
          return socket;
        },
        io_, clock_->Factory());
    connection_->SwitchTransmissionControl(1);
    connection_->SetPartnerConnectionNumber(peer_.OwnNumber());
    connection_->GetSocket()->RemoteEndpoint() = peer_.MainEndpoint();
    connection_->ApplyRemoteEndpoint();
    boost::system::error_code ec;
    peer_.SetDevice(connection_->GetSocket()->LocalEndpoint(ec), connection_->GetConnectionNumber());
    carrier_ = std::static_pointer_cast<oxasiolib::UdpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        connection_, session_, 0, oxhelper::CarrierType::UdpToPartner, true, clock_->Factory()));
    connection_->setRemoteSession(carrier_);
    connection_->StartRead();
    Poll();
  }
  void TearDown() override {
    connection_->Close(false);
    Poll();
    session_->ClearRecords();
    Poll();
  }
  // What the device's socket loses of what it sends.
  virtual unsigned DropPerMille() const { return 0; }
  int Count(int index) const { return connection_->GetStatistics()->Get(index); }
  std::size_t FramesIn(std::uint16_t type) const {
    std::size_t n = 0;
    for (const FrameRecord& frame : log_.Frames(FrameDirection::In)) n += frame.Type() == type ? 1 : 0;
    return n;
  }

  peers::LoopbackBlock block_;
  peers::FrameLog log_;
  peers::UdpDatagramPeer peer_{block_, log_, peers::UdpDatagramPeer::Options{}};
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::shared_ptr<CUdpConnection> connection_;
  udptest::LossyUdpSocket* socket_ = nullptr;
  std::shared_ptr<oxasiolib::UdpCarrier> carrier_;
};

// Undecodable datagrams from the peer: 15, a good one, 15 more keep the path;
// those from its second port are counted "wa" and do not count; the 16th in
// a row ends the path and the carrier with the heartbeat lost.
TEST_F(UdpDatagramPeerTest, AnUnbrokenRunOfSixteenUndecodableDatagramsEndsThePath) {
  oxtest::LogCapture log;
  for (int i = 0; i < 15; ++i) peer_.SendUndecodable(false);
  ASSERT_TRUE(RunUntil([&] { return connection_->GetUndecodableRun() == 15; }));
  peer_.SendUnnumbered(peers::WireFrameV1(57, {1, 2, 3}));
  ASSERT_TRUE(RunUntil([&] { return session_->DeliveredCommands().size() == 1; }));
  EXPECT_EQ(connection_->GetUndecodableRun(), 0);
  for (int i = 0; i < 15; ++i) peer_.SendUndecodable(false);
  for (int i = 0; i < 3; ++i) peer_.SendUndecodable(true);
  ASSERT_TRUE(RunUntil([&] {
    return connection_->GetUndecodableRun() == 15 &&
           Count(oxasiolib::UdpStatistics::WrongConnectionNumber) == 3;
  }));
  EXPECT_FALSE(connection_->IsClosing());
  peer_.SendUndecodable(false);
  ASSERT_TRUE(RunUntil([&] { return !session_->EndedCarriers().empty(); }));
  EXPECT_TRUE(connection_->IsHeartbeatLost());
  EXPECT_TRUE(log.Contains(L"UdpConnection[" + std::to_wstring(connection_->GetConnectionID()) +
                               L"]: 16 undecodable datagrams in a row, closing",
                           200));
  EXPECT_EQ(session_->EndedCarriers()[0].state->GetHeartbeatLost(), 1);
}

// Numbered commands reach the peer with their numbers in order; its
// acknowledgements release them from the device's send cache.
TEST_F(UdpDatagramPeerTest, NumberedCommandsReachThePeerAndItsAcknowledgementsReleaseThem) {
  for (std::uint8_t i = 0; i < 50; ++i) {
    const std::uint8_t data[2] = {i, 0};
    carrier_->SendCmd(oxhelper::CCommand(118, data, sizeof data), {}, {});
  }
  ASSERT_TRUE(RunUntil([&] { return peer_.HighestInOrder() == 50; }));
  std::vector<std::uint32_t> numbers;
  for (const FrameRecord& frame : log_.Frames(FrameDirection::In)) {
    if (frame.Type() == 118) numbers.push_back(frame.header.commandNumber);
  }
  ASSERT_EQ(numbers.size(), 50u);
  for (std::uint32_t i = 0; i < 50; ++i) EXPECT_EQ(numbers[i], i + 1);
  ASSERT_TRUE(RunUntil([&] {
    auto flow = connection_->GetTransmissionControl().GetFlowControl();
    return flow->CopySendCache()->GetHeld().empty();
  }));
}

// The device's heartbeats every 4 s are answered by the peer: 24 s on (the
// watchdog gives up 17,001 ms after the last heartbeat received) the path holds.
TEST_F(UdpDatagramPeerTest, ThePeersHeartbeatsKeepThePath) {
  const auto previous = oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>());
  EXPECT_TRUE(carrier_->Activate());
  for (std::size_t round = 1; round <= 6; ++round) {
    const std::uint64_t received = connection_->GetBytesReceived();
    Advance(boost::posix_time::seconds(4));
    ASSERT_TRUE(RunUntil([&] { return FramesIn(108) >= round && connection_->GetBytesReceived() > received; }))
        << "round " << round;
  }
  EXPECT_FALSE(connection_->IsHeartbeatLost());
  EXPECT_FALSE(connection_->IsClosing());
  connection_->Close(false);
  Poll();
  oxplatform::SetClock(previous);
}

class LossyUdpDatagramPeerTest : public UdpDatagramPeerTest {
 protected:
  unsigned DropPerMille() const override { return 100; }
};

// A tenth of the device's datagrams is lost: the peer asks for each gap
// (batched requests), and every command arrives, in order.
TEST_F(LossyUdpDatagramPeerTest, ThePeersResendRequestsBringBackWhatWasLost) {
  for (std::uint8_t i = 0; i < 60; ++i) {
    const std::uint8_t data[2] = {i, 0};
    carrier_->SendCmd(oxhelper::CCommand(118, data, sizeof data), {}, {});
  }
  ASSERT_TRUE(RunUntil([&] { return peer_.HighestInOrder() >= 50; }));
  EXPECT_GT(socket_->dropped, 0u);
  bool asked = false;
  for (const FrameRecord& frame : log_.Frames(FrameDirection::Out)) asked = asked || frame.Type() == 110;
  EXPECT_TRUE(asked);
  // Each number up to 50 reached the peer, the resent ones among them.
  std::vector<bool> seen(51, false);
  for (const FrameRecord& frame : log_.Frames(FrameDirection::In)) {
    if (frame.Type() == 118 && frame.header.commandNumber <= 50) seen[frame.header.commandNumber] = true;
  }
  for (std::uint32_t n = 1; n <= 50; ++n) EXPECT_TRUE(seen[n]) << n;
}

}  // namespace
}  // namespace oxtest::udp_datagram_peer_test
