#pragma once
// The capacity test: a burst of packets to the peer, which answers with the
// time between the arrival of the first and of the last packet; the rate
// follows from the bytes between them.

#include "core/bandwidth/BandwidthSampleStore.h"
#include "core/bandwidth/IBandwidthTest.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace oxhelper {

class CCapacityTest final : public IBandwidthTest, public CommandSender {
 public:
  static constexpr std::uint32_t kTestIntervalMs = 5000;
  static constexpr std::uint32_t kPacketsUnreliable = 10;
  static constexpr std::uint32_t kPacketsReliable = 20;
  // Below this value (kbit/s) the test stops once it has two samples.
  static constexpr std::uint32_t kLowCapacityKbits = 128;

  // The packet size is at least the 32 header bytes; the overhead is what the
  // carrier adds to every packet on the way.
  CCapacityTest(CBandwidthEstimator& estimator, std::uint32_t packetSize, std::uint32_t perPacketOverhead);

  void Accept(IBandwidthTestVisitor& visitor) override { visitor.Visit(*this); }
  void StartTest() override;
  void HandleRequest(const TestPacketHeader& header) override;
  // The answer names no burst: always true (the estimator takes only the
  // answer of the run in flight).
  bool HandleResponse(const TestPacketHeader& header) override;
  std::uint32_t GetTestInterval() const override { return kTestIntervalMs; }
  ClientBandwidthResult GetResult() override;
  bool ShouldContinue() override;

  std::uint32_t GetPacketSize() const { return m_packetSize; }
  std::uint32_t GetPerPacketOverhead() const { return m_overhead; }
  const BandwidthSampleStore& GetSampleStore() const { return m_store; }

  // The sample an answer gives: 8 bits for each of the packets after the
  // first, times the bytes per packet, over the elapsed microseconds, in
  // kbit/s. None for an elapsed time of 0 or a rate that does not fit 32 bits.
  static std::optional<std::uint32_t> ComputeSample(std::uint32_t packetCount, std::uint32_t bytesPerPacket,
                                                    std::uint64_t elapsedMicroseconds);

 private:
  std::uint32_t m_packetSize;
  std::uint32_t m_overhead;
  // The answering end's measurement of the peer's burst (monotonic microseconds).
  std::mutex m_burstMutex;
  std::optional<std::uint64_t> m_burstStart;
  BandwidthSampleStore m_store;
};

}  // namespace oxhelper
