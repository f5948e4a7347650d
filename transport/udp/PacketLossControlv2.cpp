/*
 * Measures the link from arriving datagrams and from acknowledgements travelling both ways, and
 * uses the results to pace resend requests and inform the flow control. Arrivals update running
 * sums, which are turned into rates when an extended acknowledgement is built. That
 * acknowledgement's sequence number and send time go into a ring, and the peer's echo is matched
 * there to give a round-trip sample. Samples feed one shared summary, read by the gap check
 * interval, the statistics callback and the flow control. Start must follow construction, since
 * arming the statistics timer needs an owning shared_ptr.
 */
#include "transport/udp/PacketLossControlv2.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "transport/udp/IFlowControlAccess.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpMeasurementClock.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace oxasiolib {

namespace {

const boost::posix_time::time_duration kFirstGapCheckInterval = boost::posix_time::milliseconds(150);
const boost::posix_time::time_duration kAckInterval = boost::posix_time::milliseconds(10);
const boost::posix_time::time_duration kStatisticsInterval = boost::posix_time::seconds(1);
constexpr std::uint64_t kAckAtLeastEveryMs = 1000;

}  // namespace

std::shared_ptr<PacketLossControlv2> PacketLossControlv2::Create(std::weak_ptr<IUdpControlChannel> channel,
                                                                 std::shared_ptr<UdpStatistics> statistics,
                                                                 const Strand& strand,
                                                                 oxhelper::DeadlineTimerFactory timers) {
  return std::shared_ptr<PacketLossControlv2>(
      new PacketLossControlv2(std::move(channel), std::move(statistics), strand, std::move(timers)));
}

// The statistics timer is made from the base's m_timers, because the timers argument has already
// been moved from when this member is initialised.
PacketLossControlv2::PacketLossControlv2(std::weak_ptr<IUdpControlChannel> channel,
                                         std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                         oxhelper::DeadlineTimerFactory timers)
    : PacketLossControl(std::move(channel), std::move(statistics), strand, std::move(timers)),
      m_statisticsTimer(oxhelper::MakeDeadlineTimer(strand.get_inner_executor().context(), m_timers)) {}

PacketLossControlv2::~PacketLossControlv2() = default;

void PacketLossControlv2::Start() {
  m_running = true;
  // The gap check is started as one-shot: SendResendRequests arms it again with an interval that
  // follows the measured round trip.
  StartGapTimer(kFirstGapCheckInterval, false);
  if (m_ackInterval != kAckInterval && kAckInterval < boost::posix_time::seconds(1)) m_ackInterval = kAckInterval;
  RestartAckTimer();
  ArmStatisticsTimer();
}

void PacketLossControlv2::Stop() {
  m_statisticsTimer->Cancel();
  PacketLossControl::Stop();
}

boost::posix_time::time_duration PacketLossControlv2::GetGapInterval() const {
  return m_gapTimer ? m_gapTimer->GetInterval() : boost::posix_time::time_duration();
}

void PacketLossControlv2::ArmStatisticsTimer() {
  std::weak_ptr<PacketLossControlv2> weak = std::static_pointer_cast<PacketLossControlv2>(shared_from_this());
  oxhelper::AsyncWaitOn(*m_statisticsTimer, kStatisticsInterval, GetStrand(),
                        [weak](const boost::system::error_code& ec) {
                          if (std::shared_ptr<PacketLossControlv2> self = weak.lock()) self->OnStatisticsTimer(ec);
                        });
}

// The chain of one-second reports ends here, without re-arming, on a timer error, after stopping
// or once the channel is gone or closing.
void PacketLossControlv2::OnStatisticsTimer(const boost::system::error_code& ec) {
  if (ec || !m_running) return;
  std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  if (!channel || channel->IsClosing()) return;
  // The local copy keeps the callable alive even if the callback leads to m_statisticsCallback
  // being cleared. For the same reason m_running is read again before re-arming.
  if (StatisticsCallback callback = m_statisticsCallback) {
    callback(NetworkMetrics{m_summary.meanRoundTripTime, m_summary.partnerBandwidth / 1000});
  }
  if (m_running) ArmStatisticsTimer();
}

// Measuring comes before the base call because that call takes the datagram away and may hold or
// drop it. Bypass datagrams are left out of the figures. The first arrival only sets the reference
// time: arrivals at 1000, 1500 and 2500 us give 2 intervals with a sum of 1500.
std::shared_ptr<IUdpCmdBuffer> PacketLossControlv2::ProcessReceivedBuffer(std::shared_ptr<IUdpCmdBuffer> datagram) {
  if (datagram && !datagram->IsBypass()) {
    const std::uint64_t t = UdpMeasurementMicroseconds(m_timers);
    Measurement& m = m_measurement;
    if (m.previousArrival != 0) {
      ++m.intervals;
      m.intervalSum += t - m.previousArrival;
    }
    m.previousArrival = t;
    if (datagram->IsProbeStart()) {
      m.probeStart = t;
    } else if (datagram->IsProbeSecond() && m.probeStart != 0) {
      ++m.probeGaps;
      m.probeGapSum += t - m.probeStart;
      ++m.probeSeconds;
      m.probeSizeSum += datagram->GetTotalSize();
    }
  }
  return PacketLossControl::ProcessReceivedBuffer(std::move(datagram));
}

// Inverts the mean interval in microseconds: 2 intervals summing to 1500 give a mean of 750 and a
// rate of 1333 datagrams per second.
std::uint32_t PacketLossControlv2::ComputeReceiveRate() const {
  const Measurement& m = m_measurement;
  if (m.intervals == 0) return 0;
  const std::uint64_t meanInterval = m.intervalSum / m.intervals;
  return meanInterval == 0 ? 0 : SaturatedU32(1000000 / meanInterval);
}

// Divides the mean size of the second probes by the mean gap between the pair. A gap of 120 us
// gives 8333 pairs per second, and with 1200-byte datagrams 9999600 bytes per second. Both
// divisors are tested first, so missing probes yield 0.
std::uint32_t PacketLossControlv2::ComputeBandwidthEstimate() const {
  const Measurement& m = m_measurement;
  if (m.probeGaps == 0 || m.probeSeconds == 0) return 0;
  const std::uint64_t meanGap = m.probeGapSum / m.probeGaps;
  if (meanGap == 0) return 0;
  const std::uint64_t pairsPerSecond = 1000000 / meanGap;
  const std::uint64_t meanSize = m.probeSizeSum / m.probeSeconds;
  return SaturatedU32(pairsPerSecond * meanSize);
}

void PacketLossControlv2::AddRoundTripSample(std::uint64_t sample) {
  if (sample == 0) return;
  const std::uint64_t mean = m_summary.meanRoundTripTime;
  // The sample is compared with the mean before it is added. The tolerance is a sixteenth of that
  // mean, held between 4 and 64 ms: for a mean of 100000 us it is 6250, so a sample counts as
  // increased from 106251.
  const std::uint64_t allowance = std::clamp<std::uint64_t>(mean / 16, 4000, 64000);
  m_summary.roundTripIncreased = sample > mean + allowance;
  Measurement& m = m_measurement;
  ++m.samples;
  m.sampleSum += sample;
  const double x = static_cast<double>(sample);
  // The second factor must use the updated mean. Samples 10000 and 20000 give a mean of 15000 and
  // a sum of 10000 x 5000, so the deviation is the root of 25000000, which is 5000.
  const double delta = x - m.welfordMean;
  m.welfordMean += delta / static_cast<double>(m.samples);
  m.welfordM2 += delta * (x - m.welfordMean);
  m_summary.meanRoundTripTime = m.sampleSum / m.samples;
  const double deviation = std::sqrt(m.welfordM2 / static_cast<double>(m.samples));
  m_summary.roundTripDeviation =
      deviation < 1.8e19 ? static_cast<std::uint64_t>(deviation) : std::numeric_limits<std::uint64_t>::max();
}

void PacketLossControlv2::SendAckPackets() {
  if (!m_flowControl) return;
  const UdpPacketNumber ack = GetAckNumber();
  const std::uint64_t nowMs = m_timers.NowMs();
  // The 10 ms timer mostly finds nothing new, so this returns until the number advances or 1000 ms
  // have passed. The sequence advances only when this test is passed.
  if (!ack.IsGreaterThan(m_lastAcknowledged) && nowMs - m_lastAckTimeMs < kAckAtLeastEveryMs) return;
  if (m_ackSequence.GetValue() % 8 == 0) {
    // The newest entry overwrites the oldest once 64 are held. With one entry per eight
    // acknowledgements, an echo can be matched across roughly the last 512.
    m_ring[m_ringNext] = {m_ackSequence.GetValue(), UdpMeasurementMicroseconds(m_timers)};
    m_ringNext = (m_ringNext + 1) % kRoundTripRing;
    m_ringCount = std::min(m_ringCount + 1, kRoundTripRing);
    m_summary.receiveRate = ComputeReceiveRate();
    // Zero filling matters: the bytes after each 16-bit size stay 0, so the receiver's 32-bit read
    // of the block size at offset 16 still yields 24.
    std::uint8_t data[kExtendedAckSize] = {};
    oxplatform::PutUInt32LE(data, ack.GetValue());
    oxplatform::PutUInt32LE(data + 4, m_flowControl->GetHighestSentPacketNumber().GetValue());
    oxplatform::PutUInt16LE(data + 8, kExtendedAckSize);
    oxplatform::PutUInt32LE(data + 12, m_ackSequence.GetValue());
    oxplatform::PutUInt16LE(data + 16, kMeasurementBlockSize);
    oxplatform::PutUInt32LE(data + 20, SaturatedU32(m_summary.meanRoundTripTime));
    oxplatform::PutUInt32LE(data + 24, SaturatedU32(m_summary.roundTripDeviation));
    oxplatform::PutUInt32LE(data + 28, m_summary.receiveRate);
    oxplatform::PutUInt32LE(data + 32, m_flowControl->GetFreeSendCache());
    oxplatform::PutUInt32LE(data + 36, ComputeBandwidthEstimate());
    SendControlCommand(oxhelper::CCommand(kCmdAckPackets, data, sizeof data));
    m_lastAcknowledged = ack;
  } else {
    PacketLossControl::SendAckPackets();
  }
  ++m_ackSequence;
  m_lastAckTimeMs = nowMs;
}

// Callers pass the address of their own static as key, so each kind of size mismatch is rate
// limited separately.
void PacketLossControlv2::LogSize(const void* key, std::uint32_t actual, std::uint32_t expected) const {
  if (oxhelper::GetLogLevel() > 300) return;
  const std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  oxhelper::LogRateLimited(
      300, key,
      boost::wformat(L"PacketLossControlv2[%1%]::IsSizeAsExpected(): actual bytes: %2% expected bytes: %3%") %
          (channel ? channel->GetConnectionId() : 0) % actual % expected);
}

// Sorts by length: 8 bytes is the version 1 form, other lengths below 16 are logged and dropped,
// 16 to 39 are echoed and acknowledged without measurements, and 40 or more also update the
// summary.
void PacketLossControlv2::HandleUdpAckPackets(const oxhelper::CCommand& command) {
  const std::uint32_t size = command.GetData() != nullptr ? command.GetLength() : 0;
  if (size == 8) {
    PacketLossControl::HandleUdpAckPackets(command);
    return;
  }
  if (size < 16) {
    static const int key = 0;
    LogSize(&key, size, 16);
    return;
  }
  const std::uint8_t* p = command.GetData();
  // The sequence bytes go back unconverted and before the other work, which keeps that work out of
  // the round trip the peer times.
  std::uint8_t echo[4];
  std::copy(p + 12, p + 16, echo);
  SendControlCommand(oxhelper::CCommand(kCmdAck2, echo, sizeof echo));

  const UdpPacketNumber acknowledged(oxplatform::GetUInt32LE(p));
  const UdpPacketNumber highestSent(oxplatform::GetUInt32LE(p + 4));
  // Loss at the end of a burst leaves no later datagram to reveal it. If 20 is the highest
  // received and the peer has sent 25, this asks for 21 to 25.
  if (m_highestReceived.IsLessThan(highestSent)) SendSingleRangeResendRequest(m_highestReceived + 1, highestSent);
  if (m_flowControl) m_flowControl->Acknowledge(acknowledged);

  if (size < kExtendedAckSize) return;
  const std::uint32_t blockSize = oxplatform::GetUInt32LE(p + 16);
  if (blockSize < kMeasurementBlockSize) {
    static const int key = 0;
    LogSize(&key, blockSize, kMeasurementBlockSize);
    return;
  }
  AddRoundTripSample(oxplatform::GetUInt32LE(p + 20));
  // Each report weighs one eighth, starting from the stored value: from 0, two reports of 8000
  // give 1000 and then 1875.
  m_summary.partnerReceiveRate = (7 * m_summary.partnerReceiveRate + oxplatform::GetUInt32LE(p + 28)) / 8;
  m_summary.partnerBandwidth = (7 * m_summary.partnerBandwidth + oxplatform::GetUInt32LE(p + 36)) / 8;
  if (m_flowControl) m_flowControl->UpdateMeasurements(acknowledged, m_summary);
}

void PacketLossControlv2::HandleUdpAck2(const oxhelper::CCommand& command) {
  const std::uint32_t size = command.GetData() != nullptr ? command.GetLength() : 0;
  if (size < 4) {
    static const int key = 0;
    LogSize(&key, size, 4);
    return;
  }
  const std::uint32_t sequence = oxplatform::GetUInt32LE(command.GetData());
  for (std::size_t i = 0; i < m_ringCount; ++i) {
    if (m_ring[i].first != sequence) continue;
    const std::uint64_t now = UdpMeasurementMicroseconds(m_timers);
    // The comparison keeps the unsigned subtraction from wrapping. A sequence no longer in the
    // ring adds no sample.
    if (now > m_ring[i].second) AddRoundTripSample(now - m_ring[i].second);
    return;
  }
}

void PacketLossControlv2::SendResendRequests(const std::vector<CPacketGaps::Range>& ranges) {
  // A range takes two values, so a command holds 120 ranges and at most 976 bytes; 121 ranges
  // become two commands of 976 and 24 bytes.
  constexpr std::size_t kRangesPerCommand = kMaxResendValues / 2;
  for (std::size_t begin = 0; begin < ranges.size(); begin += kRangesPerCommand) {
    const std::size_t count = std::min(kRangesPerCommand, ranges.size() - begin);
    std::vector<std::uint8_t> data(16 + 8 * count, 0);
    oxplatform::PutUInt16LE(data.data(), static_cast<std::uint16_t>(data.size()));
    oxplatform::PutUInt16LE(data.data() + 12, static_cast<std::uint16_t>(2 * count));
    oxplatform::PutUInt16LE(data.data() + 14, 16);
    std::uint64_t packets = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const CPacketGaps::Range& range = ranges[begin + i];
      oxplatform::PutUInt32LE(data.data() + 16 + 8 * i, range.first.GetValue());
      oxplatform::PutUInt32LE(data.data() + 20 + 8 * i, range.second.GetValue());
      // Both ends are included, so 5 to 7 counts as 3 packets. A reversed range adds nothing to
      // the statistics.
      if (!range.second.IsLessThan(range.first)) packets += std::uint64_t{range.second.DistanceFrom(range.first)} + 1;
    }
    Count(UdpStatistics::ResendRequested, packets);
    SendControlCommand(oxhelper::CCommand(kCmdResendPackets, data.data(), static_cast<std::uint32_t>(data.size())));
  }
  // This part also runs for an empty list and must be reached, since it re-arms the one-shot gap
  // check. A mean of 50000 us with a deviation of 10000 gives 210 ms; a result below 1 ms leaves
  // the previous interval in place.
  if (!m_gapTimer || !m_running) return;
  const std::uint64_t intervalMs = (4 * m_summary.meanRoundTripTime + m_summary.roundTripDeviation) / 1000;
  if (intervalMs >= 1) {
    m_gapTimer->SetInterval(boost::posix_time::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(intervalMs, std::numeric_limits<std::int32_t>::max()))));
  }
  m_gapTimer->Start();
}

}  // namespace oxasiolib
