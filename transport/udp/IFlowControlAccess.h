#pragma once
// What a connection's packet loss control asks of its flow control, the
// sending half of reliable UDP: to release what the peer acknowledged, to
// take the peer's measurements, and two figures for the acknowledgements it
// sends.

#include "transport/udp/UdpPacketNumber.h"

#include <cstdint>

namespace oxasiolib {

// The measurements of a link that travel with the extended acknowledgements:
// what the loss control measured and smoothed of the peer's figures.
struct LinkMeasurementSummary {
  std::uint64_t meanRoundTripTime = 0;       // microseconds
  std::uint64_t roundTripDeviation = 0;      // microseconds
  std::uint32_t receiveRate = 0;             // datagrams per second, own
  std::uint64_t partnerReceiveRate = 0;      // datagrams per second, smoothed
  std::uint64_t partnerBandwidth = 0;        // bytes per second, smoothed
  bool roundTripIncreased = false;

  bool operator==(const LinkMeasurementSummary&) const = default;
};

class IFlowControlAccess {
 public:
  virtual ~IFlowControlAccess();

  // The highest packet number sent so far; none before the first.
  virtual UdpPacketNumber GetHighestSentPacketNumber() const = 0;
  // The peer received everything up to n without a gap.
  virtual void Acknowledge(const UdpPacketNumber& n) = 0;
  // Bytes the send cache can still take.
  virtual std::uint32_t GetFreeSendCache() const = 0;
  // An acknowledgement of n came with these measurements (all zero when it
  // carried none).
  virtual void UpdateMeasurements(const UdpPacketNumber& n, const LinkMeasurementSummary& summary) = 0;
};

}  // namespace oxasiolib
