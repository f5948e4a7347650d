/*
 * Runs the transmission control first alone against recording doubles, then as two ends joined by
 * a lossy link. In the single tests a datagram is built by the factory, turned into wire bytes,
 * read back and passed to Receive; the results are then read from the returned buffer, the
 * recording channel, the log or a sink. Sending follows a fixed order: AssignPacketNumber, then
 * OnSend. Time moves only through the fixture's clock, so timers and the watchdog run without real
 * waiting.
 */
#include "transport/udp/UdpTransmissionControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpLinkDouble.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/IUnacknowledgedSink.h"
#include "transport/udp/PacketFlowControl.h"
#include "transport/udp/PacketFlowControlLegacy.h"
#include "transport/udp/PacketFlowControlv2.h"
#include "transport/udp/PacketLossControl.h"
#include "transport/udp/PacketLossControlLegacy.h"
#include "transport/udp/PacketLossControlv2.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpHeartbeatWatchdog.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::udp_transmission_control_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpTransmissionControl;
using udptest::Bytes;

// Keeps what Collect hands over, in call order. ack starts at 0xFFFFFFFF, so a collection that
// never sets it cannot pass for the expected 3.
class RecordingSink : public oxasiolib::IUnacknowledgedSink {
 public:
  void AddUnacknowledged(const UdpPacketNumber& n, std::shared_ptr<IUdpCmdBuffer> buffer) override {
    numbers.push_back(n.GetValue());
    buffers.push_back(std::move(buffer));
  }
  void SetAcknowledgementNumber(const UdpPacketNumber& n) override { ack = n.GetValue(); }
  std::vector<std::uint32_t> numbers;
  std::vector<std::shared_ptr<IUdpCmdBuffer>> buffers;
  std::uint32_t ack = 0xFFFFFFFF;
};

class UdpTransmissionControlTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so handlers that are still due find the
    // channel, factory and statistics alive. The control itself is a local of each test and is
    // already gone by then.
    Poll();
  }

  std::unique_ptr<UdpTransmissionControl> Make(std::uint32_t version) {
    return std::make_unique<UdpTransmissionControl>(version, channel_, stats_, strand_, clock_->Factory());
  }
  std::shared_ptr<IUdpCmdBuffer> Datagram(std::uint32_t packet, std::uint8_t flags, const Bytes& frame) {
    return udptest::Received(*factory_, udptest::Concat(udptest::PlcHeader(packet, 0, 1, flags), frame));
  }
  // A control datagram as the peer's connection writes it (control bodies
  // travel rotated), received.
  Bytes ControlWire(std::uint16_t type, const Bytes& data) {
    // Going through the factory and back to wire bytes gives the body the same encoding a real
    // sender would use; hand-written bytes would have to repeat the rotation.
    std::shared_ptr<IUdpCmdBuffer> buffer =
        factory_->CreateCmdBuffer(oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(data.size())));
    buffer->SetConnectionNumber(1);
    return udptest::Wire(*buffer);
  }
  std::shared_ptr<IUdpCmdBuffer> Control(std::uint16_t type, const Bytes& data) {
    return udptest::Received(*factory_, ControlWire(type, data));
  }
  std::shared_ptr<IUdpCmdBuffer> Outgoing(std::uint16_t type, std::size_t length) {
    std::vector<std::uint8_t> data(length, 0x44);
    // For type 107 the length argument is ignored and a fixed 12-byte body is used, which is why
    // callers can pass 0.
    if (type == 107) data = Bytes{12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return factory_->CreateCmdBuffer(oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(data.size())));
  }

  // Must stay declared before factory_: members are initialised in declaration order, and the
  // factory is created from this pointer.
  std::shared_ptr<oxasiolib::UdpStatistics> stats_ = std::make_shared<oxasiolib::UdpStatistics>(7);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
  std::shared_ptr<udptest::RecordingControlChannel> channel_ = std::make_shared<udptest::RecordingControlChannel>();
  boost::asio::strand<boost::asio::io_context::executor_type> strand_ = boost::asio::make_strand(io_);
};

TEST_F(UdpTransmissionControlTest, VersionChoosesTheGeneration) {
  {
    UdpTransmissionControl initial(strand_, clock_->Factory());
    EXPECT_TRUE(std::dynamic_pointer_cast<oxasiolib::PacketLossControlLegacy>(initial.GetLossControl()));
    EXPECT_TRUE(std::dynamic_pointer_cast<oxasiolib::PacketFlowControlLegacy>(initial.GetFlowControl()));
  }
  struct Case {
    std::uint32_t version;
    bool v2;
    const wchar_t* line;
  };
  // Version 2 gives the v1 mechanisms again, so the choice is a match on 1 and not "1 or higher".
  for (const Case& c : {Case{0, false, L"Initializing transmission control v1"},
                        Case{1, true, L"Initializing transmission control v2"},
                        Case{2, false, L"Initializing transmission control v1"}}) {
    // Has to exist before Make, because the line is logged during construction.
    LogCapture log;
    std::unique_ptr<UdpTransmissionControl> control = Make(c.version);
    EXPECT_TRUE(log.Contains(c.line, 100)) << c.version;
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<oxasiolib::PacketLossControlv2>(control->GetLossControl()) != nullptr, c.v2);
    EXPECT_EQ(std::dynamic_pointer_cast<oxasiolib::PacketFlowControlv2>(control->GetFlowControl()) != nullptr, c.v2);
    // This cast also succeeds for version 1, so it cannot tell the generations apart; the v2 casts
    // above do that.
    EXPECT_TRUE(std::dynamic_pointer_cast<oxasiolib::PacketLossControl>(control->GetLossControl()));
    EXPECT_TRUE(std::dynamic_pointer_cast<oxasiolib::PacketFlowControl>(control->GetFlowControl()));
  }
}

TEST_F(UdpTransmissionControlTest, StartJoinsTheControlsAndCollectGathersWhatIsUnacknowledged) {
  std::unique_ptr<UdpTransmissionControl> control = Make(0);
  control->Start();
  // Received data numbered 1 and 2: the acknowledgement number every sent datagram carries.
  EXPECT_TRUE(control->Receive(Datagram(1, 0x0B, udptest::DataStreamFrame(1, 1))));
  EXPECT_TRUE(control->Receive(Datagram(2, 0x0B, udptest::DataStreamFrame(1, 2))));
  for (int i = 0; i < 3; ++i) {
    std::shared_ptr<IUdpCmdBuffer> buffer = Outgoing(107, 0);
    // The number must be set before OnSend, which files the buffer as unacknowledged under it. The
    // three buffers get 1, 2 and 3.
    control->AssignPacketNumber(*buffer);
    ASSERT_TRUE(control->MaySend());
    control->OnSend(buffer);
    // OnSend stamps the highest number received in sequence so far, here 2 from the two datagrams
    // above.
    EXPECT_EQ(buffer->GetAckNumber().GetValue(), 2u);
  }
  // The peer acknowledges 1 in its datagram: 2 and 3 stay unacknowledged.
  control->Receive(Datagram(3, 0x0B, udptest::DataStreamFrame(1, 3)));
  control->Receive(Control(111, Bytes{1, 0, 0, 0, 3, 0, 0, 0}));
  RecordingSink sink;
  control->Collect(sink);
  EXPECT_EQ(sink.numbers, (std::vector<std::uint32_t>{2, 3}));
  // Datagram 3 arrived after the three sends, so the collected acknowledgement number is 3 while
  // the sent buffers still carry 2.
  EXPECT_EQ(sink.ack, 3u);
  control->Stop();
}

TEST_F(UdpTransmissionControlTest, ControlDatagramsReachTheirMechanism) {
  std::unique_ptr<UdpTransmissionControl> control = Make(0);
  control->Start();
  for (int i = 0; i < 2; ++i) {
    // Both datagrams must pass through OnSend first, since the resend request below names numbers
    // 1 and 2 and is answered from what is still held.
    std::shared_ptr<IUdpCmdBuffer> buffer = Outgoing(107, 0);
    control->AssignPacketNumber(*buffer);
    control->OnSend(buffer);
  }
  // CMD_UDP_RESENDPACKETS: the flow control resends.
  EXPECT_FALSE(control->Receive(Control(110, Bytes{12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})));
  EXPECT_EQ(channel_->prepared.size(), 2u);
  // A meeting command (type 57, not numbered) goes to the loss control and on.
  std::shared_ptr<IUdpCmdBuffer> meeting = Datagram(0, 0x03, udptest::Frame(57, Bytes{1, 2, 3}));
  // Receive returns the same buffer when the caller has to process it further, and null when the
  // control has consumed it, as with the resend request above and the heartbeats below.
  EXPECT_EQ(control->Receive(meeting), meeting);
  // Heartbeats keep the watchdog quiet.
  int lost = 0;
  control->StartHeartbeat([]() {}, [&lost]() { ++lost; });
  // Ten rounds of 4 seconds cover 40 seconds, but a heartbeat ends each round, so the watchdog
  // never sees a silence longer than 4 seconds.
  for (int i = 0; i < 10; ++i) {
    Advance(pt::seconds(4));
    EXPECT_FALSE(control->Receive(Control(108, Bytes{})));
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(channel_->undecodable, 0);
  control->Stop();
}

TEST_F(UdpTransmissionControlTest, CutControlDatagramIsLoggedCountedAndDropped) {
  std::unique_ptr<UdpTransmissionControl> control = Make(0);
  control->Start();
  LogCapture log;
  // The frame announces 8 bytes and carries 4.
  Bytes cut = ControlWire(111, Bytes{1, 0, 0, 0, 3, 0, 0, 0});
  // The cut is made on the finished wire bytes; a shorter body given to the factory would get a
  // matching length and parse as a well-formed frame.
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(control->Receive(udptest::Received(*factory_, cut)));
  EXPECT_TRUE(log.Contains(L"UdpTransmissionControl::ProcessUdpControlBuffer(): Error while parsing: ", 70));
  // The failure reaches the channel exactly once and Receive returns null instead of throwing. The
  // half-read body must not lead to a resend request either.
  EXPECT_EQ(channel_->undecodable, 1);
  EXPECT_TRUE(channel_->ResendRequests().empty());
  control->Stop();
}

TEST_F(UdpTransmissionControlTest, StopEndsTimersAndTheWatchdog) {
  std::unique_ptr<UdpTransmissionControl> control = Make(1);
  control->Start();
  int calls = 0;
  // Both callbacks raise the same counter, so one check covers the heartbeat and the loss report.
  control->StartHeartbeat([&calls]() { ++calls; }, [&calls]() { ++calls; });
  control->Stop();
  // Taken after Stop, so commands sent while starting or stopping do not count; only something
  // sent during the following 30 seconds would change the size.
  const std::size_t sent = channel_->commands.size();
  for (int i = 0; i < 10; ++i) Advance(pt::seconds(3));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(channel_->commands.size(), sent);
}

// Reuses the fixture and adds the version as parameter, so both ends of a pair always run the same
// generation.
class UdpTransmissionPairTest : public UdpTransmissionControlTest,
                                public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(UdpTransmissionPairTest, EveryDatagramArrivesOnceAndInOrderOverABadLink) {
  auto a = udptest::UdpLinkEnd::Create(io_, GetParam(), 1, clock_->Factory());
  auto b = udptest::UdpLinkEnd::Create(io_, GetParam(), 2, clock_->Factory());
  udptest::UdpLink link(a, b, 50, 20, 50, 7);
  a->control->Start();
  b->control->Start();
  constexpr std::uint32_t kCount = 2000;
  a->Queue(kCount, 500);
  // Each step carries what is in flight and moves time by 1 ms.
  for (int step = 0; step < 120000 && b->delivered.size() < kCount; ++step) {
    link.Flush();
    Poll();
    Advance(pt::milliseconds(1));
  }
  std::vector<std::uint32_t> expected(kCount);
  // Fills in 1 to 2000. Comparing whole vectors catches a missing, repeated or swapped datagram
  // alike.
  std::iota(expected.begin(), expected.end(), 1u);
  EXPECT_EQ(b->delivered, expected) << b->delivered.size() << " delivered, " << a->queue.size() << " still queued";
  // Without these two checks the test could pass on a link that lost nothing, and recovery would
  // not have been exercised.
  EXPECT_GT(link.dropped, 0u);
  EXPECT_GT(a->resent, 0u);
  EXPECT_EQ(a->undecodable + b->undecodable, 0);
  a->control->Stop();
  b->control->Stop();
}

// 0 selects the v1 mechanisms and 1 the v2 ones.
INSTANTIATE_TEST_SUITE_P(Versions, UdpTransmissionPairTest, ::testing::Values(0u, 1u));

}  // namespace

}  // namespace oxtest::udp_transmission_control_test
