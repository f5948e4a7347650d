/*
 * Drives a PacketFlowControlv2 on the fixture's clock and checks how its tick budget, rate, phase
 * and send cache size react to sends, losses and measurements. Send numbers a datagram and hands
 * it to the flow control; the tests then feed back acknowledgements, resend requests or link
 * summaries and read the limits. Two relations explain many of the expected numbers: the rate is
 * the budget x 1000 / 15, since a tick lasts 15 ms, and the cache size stays between 32,256 and
 * 20,160,000 bytes.
 */
#include "transport/udp/PacketFlowControlv2.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "statistics/IMetricsRegistry.h"
#include "statistics/StatisticsMetricsRegistry.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::packet_flow_control_v2_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::IUdpCmdBuffer;
using oxasiolib::LinkMeasurementSummary;
using oxasiolib::PacketFlowControlv2;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpStatistics;
using udptest::Bytes;

// Writes each registry call down as text, in order, and keeps the attached counter pointers so
// that a test can read the live values. It does not own the counters: their owner must still exist
// when they are read.
class RecordingRegistry : public oxhelper::IMetricsRegistry {
 public:
  std::uint32_t RegisterCounterSet(const std::wstring& name) override {
    calls.push_back(L"register " + name);
    // An arbitrary non-zero id. It must come back as the statistics handle and again in the
    // "unregister 5" entry.
    return 5;
  }
  void UnregisterCounterSet(std::uint32_t id) override { calls.push_back(L"unregister " + std::to_wstring(id)); }
  void AttachCounter1(std::uint32_t, const Counter32* c) override { Attach(1, c); }
  void AttachCounter2(std::uint32_t, const Counter64* c) override { Attach(2, c); }
  void AttachCounter3(std::uint32_t, const Counter32* c) override { Attach(3, c); }
  void AttachCounter4(std::uint32_t, const Counter64* c) override { Attach(4, c); }
  void AttachCounter5(std::uint32_t, const Counter64* c) override { Attach(5, c); }
  void AttachCounter6(std::uint32_t, const Counter32* c) override { Attach(6, c); }

  void Attach(int kind, const void* counter) {
    calls.push_back(L"attach " + std::to_wstring(kind));
    // The type is lost here, so a reader has to cast back to the Counter32 or Counter64 of the
    // matching Attach method.
    counters.push_back(counter);
  }
  std::vector<std::wstring> calls;
  std::vector<const void*> counters;
};

oxhelper::CCommand Command(std::uint16_t type, std::size_t length) {
  std::vector<std::uint8_t> data(length, 0x33);
  return oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Builds a batched resend request: total length at offset 0, value count at 12, header size 16 at
// 14, then the values as first/last pairs. {10, 12} gives 24 bytes with count 2. countAdjust
// falsifies the count alone; the length field and the real size stay right.
oxhelper::CCommand Batched(const std::vector<std::uint32_t>& values, int countAdjust = 0) {
  Bytes data;
  udptest::PutLE16(data, static_cast<std::uint16_t>(16 + 4 * values.size()));
  data.resize(12, 0);
  udptest::PutLE16(data, static_cast<std::uint16_t>(values.size() + countAdjust));
  udptest::PutLE16(data, 16);
  for (std::uint32_t v : values) udptest::PutLE32(data, v);
  return oxhelper::CCommand(110, data.data(), static_cast<std::uint32_t>(data.size()));
}

class PacketFlowControlv2Test : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    // The callback is in place before Start, so no wake-up can be missed by the counter.
    flow_->SetCanSendCallback([this]() { ++canSend_; });
    flow_->Start();
  }
  void TearDown() override {
    flow_->Shutdown();
    // Lets the handlers that Shutdown leaves on io_ run while the fixture's members still exist.
    Poll();
  }

  // Numbers and sends one datagram without asking CanSend, so tests can go past the tick budget.
  // payload counts the 5 bytes around the command data and must be at least 5: Send(1000) takes
  // exactly 1,000 bytes of the cache.
  std::shared_ptr<IUdpCmdBuffer> Send(std::size_t payload = 100) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(Command(107, payload - 5));
    flow_->AssignPacketNumber(*buffer);
    flow_->PrepareBufferForSend(buffer);
    return buffer;
  }
  // Sends 1,000-byte datagrams until the cache is over its capacity, then
  // acknowledges them all: the acknowledgement frees the cache.
  void FillAndFree(const LinkMeasurementSummary& summary) {
    while (!flow_->GetSendCache().IsOverCapacity()) Send(1000);
    // Acknowledge has to come before UpdateMeasurements: the cache size is adjusted only on a
    // measurement that finds the cache just freed.
    flow_->Acknowledge(flow_->GetHighestSentPacketNumber());
    ASSERT_TRUE(flow_->GetSendCache().IsJustFreed());
    flow_->UpdateMeasurements(flow_->GetHighestSentPacketNumber(), summary);
  }

  // The 7 is the number shown in brackets in the expected log lines. Members are initialised in
  // this order, and the factory and the flow control below need the statistics object.
  std::shared_ptr<UdpStatistics> stats_ = std::make_shared<UdpStatistics>(7);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
  std::shared_ptr<udptest::RecordingControlChannel> channel_ = std::make_shared<udptest::RecordingControlChannel>();
  std::shared_ptr<PacketFlowControlv2> flow_ =
      PacketFlowControlv2::Create(channel_, stats_, boost::asio::make_strand(io_), clock_->Factory());
  int canSend_ = 0;
};

TEST_F(PacketFlowControlv2Test, StartSetsTheInitialLimits) {
  EXPECT_EQ(flow_->GetSendCache().GetCapacity(), 32256u);
  EXPECT_EQ(flow_->GetSendCacheSize(), 32256u);
  // 2,268,000 bytes per 15 ms tick are 2,268,000 x 1000 / 15 = 151,200,000 bytes per second, the
  // rate checked next.
  EXPECT_EQ(flow_->GetTickBudget(), 2268000u);
  EXPECT_EQ(flow_->GetRate(), 151200000u);
  EXPECT_EQ(flow_->GetPhase(), 0u);
  EXPECT_EQ(flow_->GetStatisticsHandle(), 0u);  // no registry installed
  Send(1000);
  EXPECT_EQ(flow_->GetFreeSendCache(), 31256u);
}

TEST_F(PacketFlowControlv2Test, StatisticsSourceIsAttachedWhileStarted) {
  auto registry = std::make_shared<RecordingRegistry>();
  oxhelper::StatisticsMetricsRegistry::SetForTesting(registry);
  // The fixture's own flow control was started in SetUp, before this registry existed, so a second
  // one is needed to see the registration.
  auto flow = PacketFlowControlv2::Create(channel_, stats_, boost::asio::make_strand(io_), clock_->Factory());
  flow->Start();
  EXPECT_EQ(flow->GetStatisticsHandle(), 5u);
  flow->Shutdown();
  // The installed registry is shared by the whole process. It is taken out again because other
  // tests, such as the one for the initial limits, count on none being there.
  oxhelper::StatisticsMetricsRegistry::SetForTesting(nullptr);
  EXPECT_EQ(flow->GetStatisticsHandle(), 0u);
  EXPECT_EQ(registry->calls, (std::vector<std::wstring>{L"register Udp Connection", L"attach 1", L"attach 2",
                                                        L"attach 3", L"attach 4", L"attach 5", L"attach 6",
                                                        L"unregister 5"}));
  // Live values: the size attached first shows the cache size.
  EXPECT_EQ(static_cast<const oxhelper::IMetricsRegistry::Counter32*>(registry->counters[0])->load(), 32256u);
  // Index 3 is the fourth attached counter, which is a Counter64 and carries the rate.
  EXPECT_EQ(static_cast<const oxhelper::IMetricsRegistry::Counter64*>(registry->counters[3])->load(), 151200000u);
}

TEST_F(PacketFlowControlv2Test, LossInStartPhaseReducesRateFromTheRoundTrip) {
  LinkMeasurementSummary summary;
  summary.meanRoundTripTime = 50000;
  flow_->UpdateMeasurements(UdpPacketNumber(0), summary);
  for (int i = 0; i < 12; ++i) Send();
  // Numbers start at 1, so 10 to 12 are the last three of the twelve sent and still held: three
  // resends, and a single loss event.
  flow_->HandleResendPackets(Batched({10, 12}));
  EXPECT_EQ(flow_->GetRate(), 143360u);
  // 143,360 x 15 / 1000 = 2,150.4, cut to 2,150.
  EXPECT_EQ(flow_->GetTickBudget(), 2150u);
  EXPECT_EQ(flow_->GetSendCache().GetCapacity(), 32256u);
  EXPECT_EQ(flow_->GetPhase(), 2u);
  EXPECT_EQ(channel_->prepared.size(), 3u);
  EXPECT_EQ(flow_->GetResendRequestCount(), 3u);
  // Nothing more goes out in this tick; the next tick calls the callback.
  EXPECT_FALSE(flow_->CanSend());
  // Counts the refusal by CanSend just above. That refusal is also what makes the next tick call
  // the callback.
  EXPECT_EQ(stats_->Get(UdpStatistics::FlowControl), 1);
  Advance(pt::milliseconds(15));
  EXPECT_EQ(canSend_, 1);
  EXPECT_TRUE(flow_->CanSend());
}

TEST_F(PacketFlowControlv2Test, RefusedSenderIsWokenEvenWhenTheBudgetGrewMeanwhile) {
  Send();
  flow_->OnLoss(UdpPacketNumber(1));  // rate reduced
  Advance(pt::milliseconds(15));
  // Drops the wake-up of the first tick, so that the count below belongs to the second refusal
  // alone.
  canSend_ = 0;
  flow_->OnLoss(UdpPacketNumber(1));  // same loss mark: the tick's budget is spent, the rate kept
  EXPECT_FALSE(flow_->CanSend());
  // An acknowledgement raises the budget above what was sent in this tick.
  flow_->UpdateMeasurements(UdpPacketNumber(1), LinkMeasurementSummary{});
  // Without this the test would prove little: had the budget been reached, the tick would call
  // back for that reason and not because of the refusal.
  ASSERT_LT(flow_->GetBytesSentInTick(), flow_->GetTickBudget());
  Advance(pt::milliseconds(15));
  EXPECT_EQ(canSend_, 1);
  // A tick without a refusal and without the budget reached wakes nobody.
  Advance(pt::milliseconds(15));
  EXPECT_EQ(canSend_, 1);
}

TEST_F(PacketFlowControlv2Test, ProbePairsAreMarkedAndTheSecondIsNeverHeldBack) {
  std::vector<std::shared_ptr<IUdpCmdBuffer>> sent;
  // Numbers 1 to 15. The pair is 15 and 16, the next one starts at 31, so a first probe is a
  // number with remainder 15 modulo 16. Flag 0x10 marks the first, 0x20 the second.
  for (int i = 0; i < 15; ++i) sent.push_back(Send());
  EXPECT_EQ(sent[14]->GetFlags() & 0x30, 0x10);  // number 15
  // A bypass datagram in between keeps the pair open.
  std::shared_ptr<IUdpCmdBuffer> control = factory_->CreateCmdBuffer(Command(111, 8));
  // Never passed to AssignPacketNumber, so the next numbered datagram is still 16, the second of
  // the pair.
  control->SetBypass(true);
  flow_->PrepareBufferForSend(control);
  EXPECT_EQ(control->GetFlags() & 0x30, 0);
  flow_->OnLoss(UdpPacketNumber(1));  // the tick's budget is spent
  EXPECT_TRUE(flow_->CanSend());       // but the pair's second goes
  std::shared_ptr<IUdpCmdBuffer> second = Send();
  EXPECT_EQ(second->GetFlags() & 0x30, 0x20);
  // The exception covers one datagram: with the pair complete, the spent budget counts again.
  EXPECT_FALSE(flow_->CanSend());
  for (int i = 0; i < 15; ++i) sent.push_back(Send());
  EXPECT_EQ(sent.back()->GetPacketNumber().GetValue(), 31u);
  EXPECT_EQ(sent.back()->GetFlags() & 0x30, 0x10);
}

TEST_F(PacketFlowControlv2Test, SendCacheGrowsByOneStepPerFreeingAcknowledgement) {
  LinkMeasurementSummary summary;
  summary.partnerReceiveRate = 100;
  summary.meanRoundTripTime = 40000;
  // With the factor 50,000 that a 40,000 us round trip gives in the recovery test, the product is
  // 100 x 50,000 x 1,008 / 10^6 = 5,040, which is raised to the minimum of 32,256.
  FillAndFree(summary);  // phase 0: the bandwidth-delay product, clamped
  EXPECT_EQ(flow_->GetPhase(), 1u);
  EXPECT_EQ(flow_->GetSendCacheSize(), 32256u);
  FillAndFree(summary);
  // One step is 1,008 bytes: 32,256 + 1,008 = 33,264, then 34,272. The new size must also reach
  // the cache itself as its capacity.
  EXPECT_EQ(flow_->GetSendCacheSize(), 33264u);
  EXPECT_EQ(flow_->GetSendCache().GetCapacity(), 33264u);
  FillAndFree(summary);
  EXPECT_EQ(flow_->GetSendCacheSize(), 34272u);
  // A round trip that grew holds the size.
  summary.roundTripIncreased = true;
  FillAndFree(summary);
  EXPECT_EQ(flow_->GetSendCacheSize(), 34272u);
}

TEST_F(PacketFlowControlv2Test, RecoveryRegainsThePreLossSizeAlongTheCubic) {
  LinkMeasurementSummary summary;
  summary.partnerReceiveRate = 2000;
  summary.meanRoundTripTime = 40000;
  FillAndFree(summary);  // phase 1 at 2,000 x 50,000 x 1,008 / 10^6 = 100,800
  EXPECT_EQ(flow_->GetSendCacheSize(), 100800u);
  Send();
  flow_->OnLoss(flow_->GetHighestSentPacketNumber());
  // A loss cuts the size to 0.8 of its value: 100,800 x 0.8 = 80,640. The 100,800 is remembered as
  // the size to regain.
  EXPECT_EQ(flow_->GetSendCacheSize(), 80640u);
  EXPECT_EQ(flow_->GetPhase(), 2u);
  // 20 s later the cubic is still below the pre-loss size (x < 0); 60 s later
  // above it: back to phase 1.
  clock_->Advance(pt::seconds(20));
  Poll();
  EXPECT_LT(flow_->ComputeCubicTarget(), 100800u);
  FillAndFree(summary);
  EXPECT_EQ(flow_->GetPhase(), 2u);
  // The cubic depends on the time since the loss. The comparison holds because the clock stands
  // still between FillAndFree and this call.
  EXPECT_EQ(flow_->GetSendCacheSize(), flow_->ComputeCubicTarget());
  clock_->Advance(pt::seconds(40));
  Poll();
  EXPECT_GT(flow_->ComputeCubicTarget(), 100800u);
  FillAndFree(summary);
  EXPECT_EQ(flow_->GetPhase(), 1u);
  // The smaller of target and upper limit, whichever side of 20,160,000 the cubic has reached
  // after 60 s.
  EXPECT_EQ(flow_->GetSendCacheSize(), flow_->ComputeCubicTarget() < 20160000u ? flow_->ComputeCubicTarget() : 20160000u);
}

TEST_F(PacketFlowControlv2Test, HugeRoundTripClampsTheCubicTarget) {
  // A peer reporting a round trip of over an hour: the cubic passes 2^32.
  Send();
  // The loss comes first, since the cubic target is used for the cache size in the phase after a
  // loss.
  flow_->OnLoss(UdpPacketNumber(1));
  LinkMeasurementSummary summary;
  summary.meanRoundTripTime = 4000000000ull;
  flow_->UpdateMeasurements(UdpPacketNumber(0), summary);
  EXPECT_EQ(flow_->ComputeCubicTarget(), std::numeric_limits<std::uint32_t>::max());
  FillAndFree(summary);
  // The target is cut twice: to the largest 32-bit value when computed, then to the cache's upper
  // limit when applied. It is above the size before the loss, so phase 1 follows.
  EXPECT_EQ(flow_->GetSendCacheSize(), 20160000u);
  EXPECT_EQ(flow_->GetPhase(), 1u);
}

TEST_F(PacketFlowControlv2Test, LossAfterLossKeepsABoundedHistory) {
  // Every resend request is a loss: a peer sending them without end must not
  // grow the sizes to recover without end.
  Send();
  for (int i = 0; i < 1000; ++i) flow_->OnLoss(UdpPacketNumber(1));
  EXPECT_EQ(flow_->GetDecreaseHistorySize(), PacketFlowControlv2::kMaxDecreaseHistory);
  // 0.8 x 32,256 would be about 25,804, but the size does not fall below its minimum, however many
  // losses follow.
  EXPECT_EQ(flow_->GetSendCacheSize(), 32256u);
}

TEST_F(PacketFlowControlv2Test, RateGrowsTowardsThePartnerBandwidth) {
  LinkMeasurementSummary summary;
  summary.meanRoundTripTime = 50000;
  flow_->UpdateMeasurements(UdpPacketNumber(0), summary);  // budget + 10
  EXPECT_EQ(flow_->GetTickBudget(), 2268010u);
  Send();
  flow_->OnLoss(UdpPacketNumber(1));
  // Taken from the object, because only the step added to the reduced budget matters here.
  const std::uint32_t budget = flow_->GetTickBudget();
  // Below the previous rate: d = bandwidth / 9 = 1,111,111; 10^7 x 1.5e-6 = 15.
  summary.partnerBandwidth = 10000000;
  flow_->UpdateMeasurements(UdpPacketNumber(0), summary);
  EXPECT_EQ(flow_->GetTickBudget(), budget + 15);
  EXPECT_EQ(flow_->GetRate(), std::uint64_t{budget + 15} * 1000 / 15);
}

TEST_F(PacketFlowControlv2Test, MalformedBatchedRequestsAreIgnored) {
  // Holds 1 to 10, so the numbers asked for below exist and would be resent if a malformed request
  // got through.
  for (int i = 0; i < 10; ++i) Send();
  const std::uint32_t before = flow_->GetPhase();
  flow_->HandleResendPackets(Batched({3, 4, 7}));          // odd count
  flow_->HandleResendPackets(Batched({}));                 // count 0
  // The count field says 4 while two values follow, so reading it would run 8 bytes past the end.
  flow_->HandleResendPackets(Batched({3, 4}, 2));          // values past the end
  EXPECT_TRUE(channel_->prepared.empty());
  EXPECT_EQ(flow_->GetPhase(), before);

  LogCapture log;
  Bytes ten(10, 0);
  // Shorter than the 16-byte header, so not even the count can be read.
  flow_->HandleResendPackets(oxhelper::CCommand(110, ten.data(), 10));
  oxhelper::CCommand shortTotal = Batched({3, 4});
  // The length field held 24, which fits in its low byte, so changing that byte alone makes it 17.
  shortTotal.GetData()[0] = 17;  // below 16 + 2
  flow_->HandleResendPackets(shortTotal);
  EXPECT_TRUE(log.Contains(L"PacketFlowControlv2[7]::IsSizeAsExpected(): size is 10 bytes, expected bytes: 16", 300));
  EXPECT_TRUE(log.Contains(L"PacketFlowControlv2[7]::IsSizeAsExpected(): size is 17 bytes, expected bytes: 18", 300));
  EXPECT_TRUE(channel_->prepared.empty());
}

TEST_F(PacketFlowControlv2Test, OverlappingBatchedRangesResendEachDatagramOnce) {
  // 120 copies of the widest range: two held datagrams go out once each,
  // without walking the range.
  Send();
  Send();
  // The widest range spans 2,147,483,647 numbers, of which only 1 and 2 are held. Visiting each
  // number 120 times would take far too long.
  std::vector<std::uint32_t> values;
  for (int i = 0; i < 120; ++i) {
    values.push_back(1);
    values.push_back(0x7FFFFFFF);
  }
  flow_->HandleResendPackets(Batched(values));
  EXPECT_EQ(channel_->prepared.size(), 2u);
  EXPECT_EQ(stats_->Get(UdpStatistics::ResendPerformed), 2);
  // One range already misses 2,147,483,645 numbers, so the second would overflow an int. The
  // counter has to stop at the maximum instead of wrapping.
  EXPECT_EQ(stats_->Get(UdpStatistics::NotFound), std::numeric_limits<int>::max());
}

}  // namespace

}  // namespace oxtest::packet_flow_control_v2_test
