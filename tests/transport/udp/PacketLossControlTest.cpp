/*
 * Feeds hand-built datagrams and peer acknowledgements to a PacketLossControl and checks what it
 * delivers, acknowledges and asks to have resent. Process takes a datagram in and
 * TakeNextDeliverable hands out whatever it made deliverable; the recording channel and flow
 * control keep the outgoing side. Ages and intervals are driven by the fixture's clock, so a test
 * without Advance sees only immediate reactions. The later tests cover limits: distance ahead,
 * number of streams and held bytes. A last test shows the legacy control passing a datagram
 * through.
 */
#include "transport/udp/PacketLossControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CReceiveCacheManager.h"
#include "transport/udp/CSpecificBehaviorDataStream.h"
#include "transport/udp/PacketLossControlLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::packet_loss_control_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::PacketLossControl;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpStatistics;
using udptest::Bytes;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The flag byte these tests put into the header of numbered datagrams.
constexpr std::uint8_t kNumberedWhole = 0x0B;

class PacketLossControlTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // Low enough to let through the entries of level 300 and 400 that some tests look for.
    oxhelper::SetLogLevel(50);
    // Every acknowledgement sent carries this number in its second field, hence the 40 in the
    // expectations.
    flow_->highestSent = UdpPacketNumber(40);
    // The flow control is connected before Start, and gets the acknowledgement number of each
    // accepted datagram.
    control_->SetFlowControl(flow_);
    control_->Start();
  }
  void TearDown() override {
    control_->Stop();
    // Runs what is left on io_ after Stop, before the members go away.
    Poll();
  }

  // A numbered data-stream datagram of stream 1 whose local number is its packet number.
  std::shared_ptr<IUdpCmdBuffer> Numbered(std::uint32_t n, std::uint32_t stream = 1, std::size_t body = 0,
                                          std::uint32_t ack = 0) {
    // Packet number and local number are both n, so the values Receive returns can be compared
    // directly with the numbers sent. ack is the peer's acknowledgement inside the header.
    return udptest::Received(*factory_, udptest::Concat(udptest::PlcHeader(n, ack, 1, kNumberedWhole),
                                                        udptest::DataStreamFrame(stream, n, body)));
  }
  // What Process and then TakeNextDeliverable hand out, as local numbers.
  std::vector<std::uint32_t> Receive(std::shared_ptr<IUdpCmdBuffer> datagram) {
    std::vector<std::uint32_t> out;
    // One datagram may release several held ones, so the loop goes on until null. An empty result
    // means that it was dropped, held or a duplicate.
    for (std::shared_ptr<IUdpCmdBuffer> d = control_->Process(std::move(datagram)); d;
         d = control_->TakeNextDeliverable()) {
      out.push_back(oxasiolib::CSpecificBehaviorDataStream().GetLocalId(*d).GetValue());
    }
    return out;
  }

  std::shared_ptr<UdpStatistics> stats_ = std::make_shared<UdpStatistics>(7);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
  std::shared_ptr<udptest::RecordingControlChannel> channel_ = std::make_shared<udptest::RecordingControlChannel>();
  std::shared_ptr<udptest::RecordingFlowControl> flow_ = std::make_shared<udptest::RecordingFlowControl>();
  std::shared_ptr<PacketLossControl> control_ =
      PacketLossControl::Create(channel_, stats_, boost::asio::make_strand(io_), clock_->Factory());
};

TEST_F(PacketLossControlTest, FirstDatagramIsDeliveredAndAcknowledged) {
  // Before anything has arrived the interval is the idle one of 8 s. The first datagram shortens
  // it to 150 ms.
  EXPECT_EQ(control_->GetAckInterval(), pt::seconds(8));
  EXPECT_FALSE(control_->GetAckNumber().IsValid());
  EXPECT_EQ(Receive(Numbered(1, 1, 0, 33)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(control_->GetHighestReceived().GetValue(), 1u);
  EXPECT_EQ(control_->GetAckInterval(), pt::milliseconds(150));
  // The plain acknowledgement: acknowledgement number, then the highest number sent.
  ASSERT_EQ(channel_->Sent(111).size(), 1u);
  EXPECT_EQ(channel_->Sent(111)[0], (Bytes{1, 0, 0, 0, 40, 0, 0, 0}));
  // The 33 comes from the header of the received datagram, not from a separate acknowledgement
  // command.
  EXPECT_EQ(flow_->acknowledged, (std::vector<std::uint32_t>{33}));

  // The acknowledgement timer repeats it at the new interval, not while closing.
  Advance(pt::milliseconds(150));
  EXPECT_EQ(channel_->Acks().size(), 2u);
  channel_->closing = true;
  // The time passes as before, but a closing channel gets no further acknowledgement.
  Advance(pt::milliseconds(150));
  EXPECT_EQ(channel_->Acks().size(), 2u);
}

TEST_F(PacketLossControlTest, GapIsRequestedAtOnceAndHoldsTheAcknowledgement) {
  EXPECT_EQ(Receive(Numbered(1)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Receive(Numbered(2)), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(Receive(Numbered(5)).empty());
  ASSERT_EQ(channel_->Sent(110).size(), 1u);
  // Total length 12, then the first and last missing number, 3 and 4. The counter below counts
  // datagrams, not requests, and so shows 2.
  EXPECT_EQ(channel_->Sent(110)[0], (Bytes{0x0C, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(stats_->Get(UdpStatistics::ResendRequested), 2);
  // The acknowledgement number is the last one before the first gap. It stays at 2 although 5 has
  // arrived, and moves to 5 once 4 closes the gap.
  EXPECT_EQ(control_->GetAckNumber().GetValue(), 2u);
  EXPECT_EQ(Receive(Numbered(3)), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(control_->GetAckNumber().GetValue(), 2u + 1);
  EXPECT_EQ(Receive(Numbered(4)), (std::vector<std::uint32_t>{4, 5}));
  EXPECT_EQ(control_->GetAckNumber().GetValue(), 5u);
  EXPECT_FALSE(control_->GetGaps().HasGaps());

  // A second copy of 2 is a duplicate: counted and acknowledged at once.
  const std::size_t acks = channel_->Acks().size();
  EXPECT_TRUE(Receive(Numbered(2)).empty());
  EXPECT_EQ(stats_->Get(UdpStatistics::Duplicate), 1);
  // (Everything is acknowledged then, so the interval goes back to 8 s with one more.)
  ASSERT_GT(channel_->Acks().size(), acks);
  // acks is the count before the duplicate, so this index is the first acknowledgement the
  // duplicate caused.
  EXPECT_EQ(channel_->Acks()[acks], std::make_pair(5u, 40u));
  EXPECT_EQ(control_->GetAckInterval(), pt::seconds(8));
}

TEST_F(PacketLossControlTest, EleventhUnacknowledgedDatagramIsAcknowledged) {
  Receive(Numbered(1));
  ASSERT_EQ(channel_->Acks().size(), 1u);
  // Datagram 1 was acknowledged at once. 2 to 11 are ten waiting ones, still within the limit; 12
  // is the eleventh. No time passes, so the timer plays no part.
  for (std::uint32_t n = 2; n <= 11; ++n) Receive(Numbered(n));
  EXPECT_EQ(channel_->Acks().size(), 1u);
  Receive(Numbered(12));
  ASSERT_EQ(channel_->Acks().size(), 2u);
  EXPECT_EQ(channel_->Acks().back(), std::make_pair(12u, 40u));
}

TEST_F(PacketLossControlTest, GapsAreRequestedAgainByAge) {
  Receive(Numbered(1));
  Receive(Numbered(5));
  EXPECT_EQ(channel_->ResendRequests(), (Pairs{{2, 4}}));
  // The periodic check asks again only for gaps 300 ms old.
  Advance(pt::milliseconds(150));
  EXPECT_EQ(channel_->ResendRequests().size(), 1u);
  // 300 ms after the first request the gap is old enough and is asked for again, which restarts
  // its age.
  Advance(pt::milliseconds(150));
  EXPECT_EQ(channel_->ResendRequests(), (Pairs{{2, 4}, {2, 4}}));

  // A late datagram out of order asks at once for the gaps below it that are 30 ms old.
  Advance(pt::milliseconds(20));
  // Only 20 ms have passed since the last request, so 2 and 3 are not asked for. The age counts
  // from that request, not from when the gap appeared.
  Receive(Numbered(4));
  EXPECT_EQ(channel_->ResendRequests().size(), 2u);
  Advance(pt::milliseconds(10));
  // Now 30 ms have passed. Splitting the gap by the arrival of 4 did not reset its age, so the
  // remaining 2 is asked for.
  Receive(Numbered(3));
  EXPECT_EQ(channel_->ResendRequests(), (Pairs{{2, 4}, {2, 4}, {2, 2}}));
}

TEST_F(PacketLossControlTest, AcknowledgementsOfThePeer) {
  LogCapture log;
  const std::uint8_t shortData[] = {1, 2, 3, 4};
  control_->HandleUdpAckPackets(oxhelper::CCommand(111, shortData, 4));
  EXPECT_TRUE(log.Contains(L"PacketLossControl[7]::HandleUdpAckPackets size is 4 bytes, expected bytes: 8", 300));
  EXPECT_TRUE(flow_->acknowledged.empty());

  Receive(Numbered(1));
  Receive(Numbered(2));
  // Clears the header acknowledgements of datagrams 1 and 2, leaving only what the command below
  // passes on.
  flow_->acknowledged.clear();
  // The peer sent up to 5: 3 to 5 are asked for, then its acknowledgement goes to the flow control.
  const std::uint8_t ack[] = {9, 0, 0, 0, 5, 0, 0, 0};
  control_->HandleUdpAckPackets(oxhelper::CCommand(111, ack, 8));
  EXPECT_EQ(channel_->ResendRequests(), (Pairs{{3, 5}}));
  EXPECT_EQ(flow_->acknowledged, (std::vector<std::uint32_t>{9}));
  ASSERT_EQ(flow_->measured.size(), 1u);
  EXPECT_EQ(flow_->measured[0].first, 9u);
  // This version measures nothing, so the flow control gets an empty summary together with the
  // number.
  EXPECT_EQ(flow_->measured[0].second, oxasiolib::LinkMeasurementSummary{});

  control_->HandleUdpAck2(oxhelper::CCommand(115, ack, 8));
  EXPECT_TRUE(log.Contains(L"PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled", 400));
}

TEST_F(PacketLossControlTest, UnreadableOrUnknownDatagramsAreDroppedWithoutEndingAnything) {
  LogCapture log;
  // A data-stream command too short for its header.
  EXPECT_FALSE(control_->Process(udptest::Received(
      *factory_, udptest::Concat(udptest::PlcHeader(1, 0, 1, kNumberedWhole), udptest::Frame(107, {1, 2})))));
  EXPECT_TRUE(log.Contains(L"CPacketLossControl::Process()", 300));

  // A numbered meeting command in a plain datagram: no cache knows it.
  EXPECT_FALSE(control_->Process(udptest::Received(
      *factory_, udptest::Concat(udptest::PlcHeader(1, 0, 1, kNumberedWhole), udptest::Frame(57, {0, 0})))));
  int lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (level == 400 && text.find(L"Invalid CCmdType 57 UDP buffer dump") != std::wstring::npos) ++lines;
  }
  EXPECT_EQ(lines, 2);
  // Only the command type no cache knows is counted as undecodable; the path stays open.
  EXPECT_EQ(channel_->undecodable, 1);
  EXPECT_EQ(channel_->pathEnded, 0);
  EXPECT_FALSE(control_->GetHighestReceived().IsValid());
  // Both dropped datagrams carried number 1 and left no trace, so a good datagram 1 is still new.
  EXPECT_EQ(Receive(Numbered(1)), (std::vector<std::uint32_t>{1}));
}

TEST_F(PacketLossControlTest, DatagramFarAheadIsDroppedAsTooLate) {
  Receive(Numbered(1));
  flow_->acknowledged.clear();
  // 65,537 ahead of the highest received, one more than the window allows. Its acknowledgement 99
  // must not be used either.
  EXPECT_TRUE(Receive(Numbered(1 + 65537, 1, 0, 99)).empty());
  EXPECT_EQ(stats_->Get(UdpStatistics::TooLate), 1);
  EXPECT_TRUE(flow_->acknowledged.empty());
  EXPECT_TRUE(channel_->ResendRequests().empty());
  EXPECT_FALSE(control_->GetGaps().HasGaps());
  EXPECT_EQ(control_->GetHighestReceived().GetValue(), 1u);

  // At the edge of the window it is taken, and its gaps stay within the window.
  EXPECT_TRUE(Receive(Numbered(1 + 65536)).empty());
  EXPECT_EQ(channel_->ResendRequests(), (Pairs{{2, 65536}}));
  // From 2 to 65,536 are 65,535 numbers. The datagram itself is held, so nothing is delivered and
  // the acknowledgement number stays at 1.
  EXPECT_EQ(control_->GetGaps().GetCount(), 65535u);
  EXPECT_EQ(control_->GetAckNumber().GetValue(), 1u);
}

TEST_F(PacketLossControlTest, StreamsPastTheBudgetEndTheUdpPath) {
  for (std::uint32_t stream = 0; stream < oxasiolib::CReceiveCacheManager::kMaxCaches; ++stream) {
    // Packet numbers run on without a gap across the streams, so each datagram is delivered at
    // once and only the number of caches grows.
    ASSERT_EQ(Receive(Numbered(stream + 1, stream)).size(), 1u);
  }
  EXPECT_EQ(channel_->pathEnded, 0);
  // 1025 is the next number as long as kMaxCaches is 1024; a change of that limit has to be
  // carried over here.
  EXPECT_TRUE(Receive(Numbered(1025, 5000)).empty());
  EXPECT_EQ(channel_->pathEnded, 1);
  EXPECT_TRUE(Receive(Numbered(1026, 1)).empty());
  // Once the path has ended, even a known stream delivers nothing, and the end is not reported a
  // second time.
  EXPECT_EQ(channel_->pathEnded, 1);
}

TEST_F(PacketLossControlTest, HeldBytesPastTheBudgetEndTheUdpPath) {
  // 1 never comes: everything after it is held, each in a large buffer.
  std::uint32_t n = 2;
  // The bound of 2,000 ends the loop should the budget never be reached.
  for (; n < 2000 && channel_->pathEnded == 0; ++n) EXPECT_TRUE(Receive(Numbered(n, 1, 1100)).empty());
  EXPECT_EQ(channel_->pathEnded, 1);
  // The datagram that would exceed the budget is not charged, so the total stays within it.
  EXPECT_LE(control_->GetReceiveCacheManager()->GetChargedBytes(), oxasiolib::CReceiveCacheManager::kMaxHeldBytes);
  // Guards against a budget that is used up too early: several hundred datagrams must fit first.
  EXPECT_GE(n, 500u);
  // 1 would have released everything held, but nothing is delivered after the path has ended.
  EXPECT_TRUE(Receive(Numbered(1)).empty());
  EXPECT_EQ(channel_->pathEnded, 1);
}

TEST(PacketLossControlLegacyTest, DatagramsPassUnchanged) {
  boost::asio::io_context io;
  auto control = oxasiolib::PacketLossControlLegacy::Create(boost::asio::make_strand(io));
  auto factory = oxasiolib::UdpCmdBufferFactoryPlc::Create(nullptr);
  std::shared_ptr<IUdpCmdBuffer> datagram = udptest::Received(
      *factory, udptest::Concat(udptest::PlcHeader(5, 0, 1, kNumberedWhole), udptest::DataStreamFrame(1, 5)));
  // The same buffer comes back, not a copy, and the number 5 in its header is not tracked.
  EXPECT_EQ(control->Process(datagram), datagram);
  EXPECT_FALSE(control->TakeNextDeliverable());
  EXPECT_FALSE(control->GetAckNumber().IsValid());
}

}  // namespace

}  // namespace oxtest::packet_loss_control_test
