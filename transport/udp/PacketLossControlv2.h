#pragma once
// Packet loss control, version 2: version 1 with measurements of the link.
//
// On the receiving side it measures the arrival rate of datagrams, the
// bandwidth of the path (from the packet pairs the sender marks 0x10/0x20)
// and the round-trip time. It acknowledges on a 10 ms timer (only when there
// is something new, and at least once a second); every eighth acknowledgement
// (sequence numbers 0, 8, 16 ...) is the extended form, which the peer
// echoes in CMD_UDP_ACK2 so that the round trip is timed. Resend requests
// go out in batches, and the gap check re-arms itself at 4 x mean round-trip
// time + deviation. Every second the statistics callback gets the mean
// round-trip time and the partner's bandwidth.
//
//   CMD_UDP_ACKPACKETS (111), extended, 40 bytes LE: ack number | highest
//     sent | 40 (uint16) | 0 (uint16) | sequence | 24 (uint16) | 0 (uint16) |
//     mean round-trip time (us) | deviation (us) | receive rate (datagrams/s)
//     | free send cache (bytes) | bandwidth estimate (bytes/s)
//   CMD_UDP_ACK2 (115), 4 bytes: the echoed sequence number
//   CMD_UDP_RESENDPACKETS (110), batched: 16 + 4 x count (uint16) | 10 bytes
//     0 | count (uint16) | 16 (uint16) | count values: (first, last) pairs;
//     at most 240 values per command
//
// Rates are 0 while nothing was measured, and also when arrivals or probe
// pairs come within the same microsecond (a mean interval of 0). The
// round-trip variance is Welford's running variance over every sample.
// Everything runs on the connection's strand.

#include "transport/udp/IFlowControlAccess.h"
#include "transport/udp/PacketLossControl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oxasiolib {

class PacketLossControlv2 : public PacketLossControl {
 public:
  static constexpr std::uint16_t kCmdAck2 = 115;
  static constexpr std::uint32_t kExtendedAckSize = 40;
  static constexpr std::uint32_t kMeasurementBlockSize = 24;
  static constexpr std::size_t kRoundTripRing = 64;
  static constexpr std::size_t kMaxResendValues = 240;

  // What the link measurement holds besides the summary.
  struct Measurement {
    std::uint64_t previousArrival = 0;  // us, 0 before the first
    std::uint64_t intervals = 0;
    std::uint64_t intervalSum = 0;
    std::uint64_t probeStart = 0;
    std::uint64_t probeGaps = 0;
    std::uint64_t probeGapSum = 0;
    std::uint64_t probeSeconds = 0;
    std::uint64_t probeSizeSum = 0;
    std::uint64_t samples = 0;
    std::uint64_t sampleSum = 0;
    double welfordMean = 0;
    double welfordM2 = 0;
  };

  static std::shared_ptr<PacketLossControlv2> Create(std::weak_ptr<IUdpControlChannel> channel,
                                                     std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                                     oxhelper::DeadlineTimerFactory timers = {});
  ~PacketLossControlv2() override;

  void Start() override;
  void Stop() override;
  void HandleUdpAckPackets(const oxhelper::CCommand& command) override;
  void HandleUdpAck2(const oxhelper::CCommand& command) override;
  std::shared_ptr<IUdpCmdBuffer> ProcessReceivedBuffer(std::shared_ptr<IUdpCmdBuffer> datagram) override;
  void SendAckPackets() override;
  void SendResendRequests(const std::vector<CPacketGaps::Range>& ranges) override;
  void UpdateAckTimer() override {}
  void SendAckIfManyUnacknowledged() override {}

  const LinkMeasurementSummary& GetSummary() const { return m_summary; }
  const Measurement& GetMeasurement() const { return m_measurement; }
  UdpPacketNumber GetAckSequence() const { return m_ackSequence; }
  // The gap check's interval.
  boost::posix_time::time_duration GetGapInterval() const;
  // Own receive rate and bandwidth estimate as the next extended
  // acknowledgement carries them.
  std::uint32_t ComputeReceiveRate() const;
  std::uint32_t ComputeBandwidthEstimate() const;
  // A round-trip sample in microseconds (0 is ignored).
  void AddRoundTripSample(std::uint64_t sample);

 private:
  PacketLossControlv2(std::weak_ptr<IUdpControlChannel> channel, std::shared_ptr<UdpStatistics> statistics,
                      const Strand& strand, oxhelper::DeadlineTimerFactory timers);

  void LogSize(const void* key, std::uint32_t actual, std::uint32_t expected) const;
  void ArmStatisticsTimer();
  void OnStatisticsTimer(const boost::system::error_code& ec);

  UdpPacketNumber m_ackSequence;
  Measurement m_measurement;
  std::array<std::pair<std::uint32_t, std::uint64_t>, kRoundTripRing> m_ring{};
  std::size_t m_ringCount = 0;
  std::size_t m_ringNext = 0;
  LinkMeasurementSummary m_summary;
  std::uint64_t m_lastAckTimeMs = 0;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_statisticsTimer;
};

}  // namespace oxasiolib
