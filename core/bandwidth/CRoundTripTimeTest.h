#pragma once
// The round-trip test: numbered pings that the peer echoes; the sample is the
// time from sending a ping to its echo, in microseconds. Only the echo of the
// newest ping counts, once: an echo of an older ping, or a second echo, would
// measure from the wrong send time.

#include "core/bandwidth/BandwidthSampleStore.h"
#include "core/bandwidth/IBandwidthTest.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace oxhelper {

class CRoundTripTimeTest final : public IBandwidthTest, public CommandSender {
 public:
  static constexpr std::uint32_t kTestIntervalMs = 2000;

  explicit CRoundTripTimeTest(CBandwidthEstimator& estimator);

  void Accept(IBandwidthTestVisitor& visitor) override { visitor.Visit(*this); }
  void StartTest() override;
  void HandleRequest(const TestPacketHeader& header) override;
  // True for the first echo of the newest ping.
  bool HandleResponse(const TestPacketHeader& header) override;
  std::uint32_t GetTestInterval() const override { return kTestIntervalMs; }
  ClientBandwidthResult GetResult() override;
  bool ShouldContinue() override { return true; }

  const BandwidthSampleStore& GetSampleStore() const { return m_store; }

 private:
  std::atomic<std::uint32_t> m_sequence{0};
  std::mutex m_mutex;
  // The newest ping while its echo is awaited: (sequence number, send time in
  // monotonic microseconds).
  std::optional<std::pair<std::uint32_t, std::uint64_t>> m_awaited;
  BandwidthSampleStore m_store;
};

}  // namespace oxhelper
