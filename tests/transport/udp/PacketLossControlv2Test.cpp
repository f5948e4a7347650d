/*
 * Checks what PacketLossControlv2 adds to loss handling: timed acknowledgements with an extended
 * 40-byte form, round trip and bandwidth measurement, and batched resend requests. An extended
 * acknowledgement carries a sequence number; its echo times the round trip, and its measurement
 * block feeds the smoothed summary given to the flow control. Received datagrams supply arrival
 * times and probe pairs for the rates sent to the peer. The tests read outgoing commands at fixed
 * offsets, so these must match the layout built by ExtendedAck.
 */
#include "transport/udp/PacketLossControlv2.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::packet_loss_control_v2_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::CPacketGaps;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::PacketLossControlv2;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpStatistics;
using udptest::Bytes;

// Leaves the bits 0x10 and 0x20 clear, which tests add to mark the first and second datagram of a
// probe pair.
constexpr std::uint8_t kNumberedWhole = 0x0B;

// Builds the 40-byte form: both numbers at 0 and 4, total length at 8, sequence at 12, then from
// 16 a block of 24 bytes that includes its own size field. The rate is at 28, the free send cache
// at 32 and the bandwidth at 36. blockSize changes only the size the block claims, not the bytes
// that follow.
Bytes ExtendedAck(std::uint32_t ack, std::uint32_t highest, std::uint32_t sequence, std::uint32_t rtt,
                  std::uint32_t rate, std::uint32_t bandwidth, std::uint32_t blockSize = 24) {
  Bytes data;
  udptest::PutLE32(data, ack);
  udptest::PutLE32(data, highest);
  udptest::PutLE16(data, 40);
  udptest::PutLE16(data, 0);
  udptest::PutLE32(data, sequence);
  udptest::PutLE32(data, blockSize);
  udptest::PutLE32(data, rtt);
  udptest::PutLE32(data, 1000);
  udptest::PutLE32(data, rate);
  udptest::PutLE32(data, 40960);
  udptest::PutLE32(data, bandwidth);
  return data;
}

oxhelper::CCommand Cmd(std::uint16_t type, const Bytes& data) {
  return oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

class PacketLossControlv2Test : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    control_->SetFlowControl(flow_);
    // The callback writes into metrics_, so TearDown has to stop the control before that vector is
    // destroyed.
    control_->SetStatisticsCallback([this](const oxasiolib::NetworkMetrics& m) { metrics_.push_back(m); });
    control_->Start();
  }
  void TearDown() override {
    control_->Stop();
    Poll();
  }

  std::shared_ptr<IUdpCmdBuffer> Numbered(std::uint32_t n, std::uint8_t flags = kNumberedWhole, std::size_t body = 0) {
    return udptest::Received(*factory_, udptest::Concat(udptest::PlcHeader(n, 0, 1, flags),
                                                        udptest::DataStreamFrame(1, n, body)));
  }
  void Receive(std::uint32_t n, std::uint8_t flags = kNumberedWhole, std::size_t body = 0) {
    // Delivered datagrams are dropped, but they still have to be taken out until null, so that
    // none stays behind for a later call.
    for (auto d = control_->Process(Numbered(n, flags, body)); d; d = control_->TakeNextDeliverable()) {
    }
  }

  std::shared_ptr<UdpStatistics> stats_ = std::make_shared<UdpStatistics>(7);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
  std::shared_ptr<udptest::RecordingControlChannel> channel_ = std::make_shared<udptest::RecordingControlChannel>();
  std::shared_ptr<udptest::RecordingFlowControl> flow_ = std::make_shared<udptest::RecordingFlowControl>();
  std::shared_ptr<PacketLossControlv2> control_ =
      PacketLossControlv2::Create(channel_, stats_, boost::asio::make_strand(io_), clock_->Factory());
  std::vector<oxasiolib::NetworkMetrics> metrics_;
};

TEST_F(PacketLossControlv2Test, EveryEighthAcknowledgementIsExtended) {
  flow_->highestSent = UdpPacketNumber(3);
  for (std::uint32_t n = 1; n <= 9; ++n) {
    // One new datagram per 10 ms step, so each step has something to acknowledge and sends exactly
    // one command.
    Receive(n);
    Advance(pt::milliseconds(10));
  }
  const std::vector<Bytes> acks = channel_->Sent(111);
  ASSERT_EQ(acks.size(), 9u);
  EXPECT_EQ(acks[0].size(), 40u);
  EXPECT_EQ(Bytes(acks[0].begin() + 8, acks[0].begin() + 12), (Bytes{0x28, 0, 0, 0}));
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data()), 1u);
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data() + 4), 3u);
  // The sequence counts plain acknowledgements too: the first extended one has 0, and the next,
  // eight commands later, has 8.
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data() + 12), 0u);
  EXPECT_EQ(oxplatform::GetUInt16LE(acks[0].data() + 16), 24u);
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data() + 32), flow_->freeSendCache);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(acks[i].size(), 8u) << i;
  EXPECT_EQ(acks[8].size(), 40u);
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[8].data() + 12), 8u);

  // Nothing new: quiet for a second, then one acknowledgement.
  for (int i = 0; i < 98; ++i) Advance(pt::milliseconds(10));
  EXPECT_EQ(channel_->Sent(111).size(), 9u);
  Advance(pt::milliseconds(20));
  EXPECT_EQ(channel_->Sent(111).size(), 10u);
}

TEST_F(PacketLossControlv2Test, EchoOfExtendedAcknowledgementTimesTheRoundTrip) {
  Receive(1);
  Advance(pt::milliseconds(10));  // extended, sequence 0
  // Nothing new has arrived, so no other acknowledgement goes out, and the echo comes exactly
  // 50,000 us after sequence 0 was sent.
  Advance(pt::milliseconds(50));
  control_->HandleUdpAck2(Cmd(115, Bytes{0, 0, 0, 0}));
  EXPECT_EQ(control_->GetSummary().meanRoundTripTime, 50000u);
  // An echo of a sequence never sent gives no sample.
  control_->HandleUdpAck2(Cmd(115, Bytes{9, 0, 0, 0}));
  // Sequence 9 matches nothing sent, so the count stays at the one sample from sequence 0.
  EXPECT_EQ(control_->GetMeasurement().samples, 1u);
}

TEST_F(PacketLossControlv2Test, RoundTripStatisticsAndGapInterval) {
  control_->AddRoundTripSample(100000);
  control_->AddRoundTripSample(106000);  // within 100,000 + 6,250
  EXPECT_FALSE(control_->GetSummary().roundTripIncreased);
  // Brings the mean back to (100,000 + 106,000 + 94,000) / 3 = 100,000, so the next sample is
  // compared with a round number. The margin of 6,250 is a sixteenth of it.
  control_->AddRoundTripSample(94000);
  EXPECT_EQ(control_->GetSummary().meanRoundTripTime, 100000u);
  control_->AddRoundTripSample(150000);  // above 100,000 + 6,250
  EXPECT_TRUE(control_->GetSummary().roundTripIncreased);
  control_->AddRoundTripSample(0);  // ignored
  EXPECT_EQ(control_->GetMeasurement().samples, 4u);

  // A fresh control, because the four samples above would distort the mean and deviation.
  auto other = PacketLossControlv2::Create(channel_, stats_, boost::asio::make_strand(io_), clock_->Factory());
  other->SetFlowControl(flow_);
  other->Start();
  other->AddRoundTripSample(50000);
  other->AddRoundTripSample(130000);
  // (50,000 + 130,000) / 2 = 90,000, and both samples lie 40,000 away from it.
  EXPECT_EQ(other->GetSummary().meanRoundTripTime, 90000u);
  EXPECT_EQ(other->GetSummary().roundTripDeviation, 40000u);
  EXPECT_EQ(other->GetGapInterval(), pt::milliseconds(150));
  // The samples alone leave the interval at 150 ms. It is recomputed in this call, even with no
  // ranges to send.
  other->SendResendRequests({});
  EXPECT_EQ(other->GetGapInterval(), pt::milliseconds(400));
  // TearDown stops only control_, so this one has to be stopped here.
  other->Stop();
}

TEST_F(PacketLossControlv2Test, PeerExtendedAcknowledgementIsEchoedAndSmoothed) {
  Receive(1);
  control_->HandleUdpAckPackets(Cmd(111, ExtendedAck(5, 3, 77, 20000, 800, 8000)));
  const std::vector<Bytes> echoes = channel_->Sent(115);
  ASSERT_EQ(echoes.size(), 1u);
  // The echo consists of the peer's sequence number alone, as four bytes.
  EXPECT_EQ(echoes[0], (Bytes{77, 0, 0, 0}));
  EXPECT_EQ(channel_->ResendRequests(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}}));
  // The 0 comes from the header of datagram 1, the 5 from the command.
  EXPECT_EQ(flow_->acknowledged, (std::vector<std::uint32_t>{0, 5}));
  ASSERT_EQ(flow_->measured.size(), 1u);
  EXPECT_EQ(flow_->measured[0].first, 5u);
  EXPECT_EQ(flow_->measured[0].second.meanRoundTripTime, 20000u);
  // Smoothing starts from zero: (7 * 0 + 800) / 8 = 100, and likewise 8,000 / 8 = 1,000 for the
  // bandwidth. The round trip is taken over whole as the first sample.
  EXPECT_EQ(flow_->measured[0].second.partnerReceiveRate, 100u);
  EXPECT_EQ(flow_->measured[0].second.partnerBandwidth, 1000u);
  control_->HandleUdpAckPackets(Cmd(111, ExtendedAck(6, 1, 78, 20000, 800, 8000)));
  // 1,500 / 8 = 187.5, cut to 187.
  EXPECT_EQ(control_->GetSummary().partnerReceiveRate, 187u);  // (7 * 100 + 800) / 8

  // The plain form is the version-1 handling.
  control_->HandleUdpAckPackets(Cmd(111, Bytes{7, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(flow_->acknowledged.back(), 7u);
}

TEST_F(PacketLossControlv2Test, MalformedPayloadsAreLoggedBySize) {
  LogCapture log;
  // 12 bytes are neither the plain 8-byte form nor enough for the 16 bytes that precede the
  // measurement block.
  control_->HandleUdpAckPackets(Cmd(111, Bytes(12, 0)));
  // The command really has 40 bytes; only the block's size field claims 16 instead of 24, so the
  // check goes by that field.
  control_->HandleUdpAckPackets(Cmd(111, ExtendedAck(0, 0, 1, 20000, 800, 8000, 16)));
  control_->HandleUdpAck2(Cmd(115, Bytes{1, 2}));
  EXPECT_TRUE(log.Contains(L"PacketLossControlv2[7]::IsSizeAsExpected(): actual bytes: 12 expected bytes: 16", 300));
  EXPECT_TRUE(log.Contains(L"PacketLossControlv2[7]::IsSizeAsExpected(): actual bytes: 16 expected bytes: 24", 300));
  EXPECT_TRUE(log.Contains(L"PacketLossControlv2[7]::IsSizeAsExpected(): actual bytes: 2 expected bytes: 4", 300));
  // A rejected payload gives no measurement, so the flow control never sees these numbers.
  EXPECT_TRUE(flow_->measured.empty());
  EXPECT_EQ(channel_->Sent(115).size(), 1u);  // the 40-byte one was echoed before its block was read
}

TEST_F(PacketLossControlv2Test, ArrivalAndProbeMeasurements) {
  // Datagrams 1 ms apart: 1,000 per second; a probe pair 1 ms apart: 1,000
  // pairs per second of the second datagram's size.
  Receive(1);
  Advance(pt::microseconds(1000));
  Receive(2, kNumberedWhole | 0x10);
  Advance(pt::microseconds(1000));
  Receive(3, kNumberedWhole | 0x20, 1000);
  Advance(pt::microseconds(1000));
  Receive(4);
  // Four arrivals make three intervals of 1,000 us each, and 1,000,000 / 1,000 = 1,000 per second.
  EXPECT_EQ(control_->ComputeReceiveRate(), 1000u);
  // Builds an equal datagram just to learn its size with all headers. Leaving out the probe flag
  // does not change the length.
  const std::uint32_t size = static_cast<std::uint32_t>(Numbered(3, kNumberedWhole, 1000)->GetTotalSize());
  EXPECT_EQ(control_->ComputeBandwidthEstimate(), 1000u * size);
}

TEST_F(PacketLossControlv2Test, ArrivalsWithinOneMicrosecondGiveRateZero) {
  // Mean interval and mean probe gap of 0 us would divide by zero.
  Receive(1, kNumberedWhole | 0x10);
  Receive(2, kNumberedWhole | 0x20);
  // The clock has not moved since datagram 1, so both the arrival intervals and the gap of the
  // probe pair are 0.
  Receive(3);
  EXPECT_EQ(control_->ComputeReceiveRate(), 0u);
  EXPECT_EQ(control_->ComputeBandwidthEstimate(), 0u);
  Advance(pt::milliseconds(10));
  const std::vector<Bytes> acks = channel_->Sent(111);
  ASSERT_EQ(acks.size(), 1u);
  // The acknowledgement must carry the same zeros: receive rate at offset 28, bandwidth at 36.
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data() + 28), 0u);
  EXPECT_EQ(oxplatform::GetUInt32LE(acks[0].data() + 36), 0u);
}

TEST_F(PacketLossControlv2Test, ResendRequestsGoOutInBatches) {
  control_->SendResendRequests({{UdpPacketNumber(3), UdpPacketNumber(4)}, {UdpPacketNumber(7), UdpPacketNumber(7)}});
  std::vector<Bytes> sent = channel_->Sent(110);
  ASSERT_EQ(sent.size(), 1u);
  // 0x20 = 16 + 4 x 4 bytes, count 4, header size 16, then the pairs. A single missing number is
  // sent as a range with equal ends.
  EXPECT_EQ(sent[0], (Bytes{0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0x10, 0, 3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0,
                            0, 7, 0, 0, 0}));
  // Counts the datagrams 3, 4 and 7, not the two ranges.
  EXPECT_EQ(stats_->Get(UdpStatistics::ResendRequested), 3);

  // Removes the first request, so that the indexes below start at the new batches.
  channel_->commands.clear();
  std::vector<CPacketGaps::Range> ranges;
  // 130 ranges are 260 values. The holes of eight numbers between them keep the ranges separate.
  for (std::uint32_t i = 0; i < 130; ++i) ranges.emplace_back(UdpPacketNumber(10 * i + 1), UdpPacketNumber(10 * i + 2));
  control_->SendResendRequests(ranges);
  sent = channel_->Sent(110);
  ASSERT_EQ(sent.size(), 2u);
  // A batch takes at most 240 values, or 120 ranges. The other 10 ranges follow as 20 values,
  // starting with range 120, whose first number is 10 x 120 + 1 = 1,201.
  EXPECT_EQ(oxplatform::GetUInt16LE(sent[0].data() + 12), 240u);
  EXPECT_EQ(sent[0].size(), 16u + 4 * 240);
  EXPECT_EQ(oxplatform::GetUInt16LE(sent[1].data() + 12), 20u);
  EXPECT_EQ(oxplatform::GetUInt32LE(sent[1].data() + 16), 1201u);
}

TEST_F(PacketLossControlv2Test, StatisticsEverySecondUntilStop) {
  control_->AddRoundTripSample(30000);
  // The peer's round trip equals the own sample, so the mean stays at 30,000.
  control_->HandleUdpAckPackets(Cmd(111, ExtendedAck(0, 0, 1, 30000, 0, 80000)));
  Advance(pt::seconds(1));
  ASSERT_EQ(metrics_.size(), 1u);
  // The bandwidth is smoothed to 80,000 / 8 = 10,000 and reported as 10.
  EXPECT_EQ(metrics_[0], (oxasiolib::NetworkMetrics{30000, 10}));
  Advance(pt::seconds(1));
  EXPECT_EQ(metrics_.size(), 2u);
  control_->Stop();
  // Three more periods pass without a callback, so Stop must have ended the timer as well.
  Advance(pt::seconds(3));
  EXPECT_EQ(metrics_.size(), 2u);
}

}  // namespace

}  // namespace oxtest::packet_loss_control_v2_test
