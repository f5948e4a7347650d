#pragma once
// The round-trip test: numbered pings that the peer echoes; the sample is the
// time from sending a ping to its echo, in microseconds.

#include "core/bandwidth/BandwidthSampleStore.h"
#include "core/bandwidth/IBandwidthTest.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace oxhelper {

class CRoundTripTimeTest final : public IBandwidthTest, public CommandSender {
 public:
  static constexpr std::uint32_t kTestIntervalMs = 2000;
  // Pings remembered for matching echoes; an older echo gives no sample.
  static constexpr std::size_t kPingRingSize = 20;

  explicit CRoundTripTimeTest(CBandwidthEstimator& estimator);

  void Accept(IBandwidthTestVisitor& visitor) override { visitor.Visit(*this); }
  void StartTest() override;
  void HandleRequest(const TestPacketHeader& header) override;
  void HandleResponse(const TestPacketHeader& header) override;
  std::uint32_t GetTestInterval() const override { return kTestIntervalMs; }
  ClientBandwidthResult GetResult() override;
  bool ShouldContinue() override { return true; }

  const BandwidthSampleStore& GetSampleStore() const { return m_store; }

 private:
  std::atomic<std::uint32_t> m_sequence{0};
  std::mutex m_mutex;
  // (sequence number, send time in monotonic microseconds)
  boost::circular_buffer<std::pair<std::uint32_t, std::uint64_t>> m_pings;
  BandwidthSampleStore m_store;
};

}  // namespace oxhelper
