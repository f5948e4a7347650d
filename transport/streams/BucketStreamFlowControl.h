#pragma once
// The flow control that paces an outgoing bucket stream (the session's
// sending side uses it; relaying subscribers get the deactivated one).
//
// It keeps the buckets sent and not yet acknowledged (oldest first), a
// latency estimate (10 ms at first) and a bandwidth estimate as bytes per
// time (1,000,000 bytes per 1,000,000 us at first). Every 26 acknowledgements
// that carry a duration form a window that replaces both estimates: the
// latency by the smallest latency seen, the bandwidth by the bytes
// acknowledged over the sum of the receiver's durations.
//
// The pause is decided only at the end of a bucket, from, in this order:
// - a bucket outstanding for more than 5 s: pause 2.5 s;
// - the time the outstanding buckets need at the estimated bandwidth beyond
//   now, divided by the factor (32-bit float arithmetic): above 40 ms, pause
//   that long (at least 80 ms, at most 5 s);
// - the oldest bucket's age beyond the latency estimate: above 40 ms, pause
//   half of it (at least 80 ms, at most 5 s).
// While paused the sender may send again 40 ms before the pause ends.
//
// Only the receiver's acknowledgements drain the outstanding buckets, and
// every bucket end walks them: they are kept to kMaxOutstanding entries. Past
// that a bucket end is merged into the newest entry (its bytes added, its
// packet number taken, the entry's older send time kept), so the backlog
// still counts every byte and the oldest bucket still ages; an
// acknowledgement of a bucket merged away drops the older entries and
// nothing else.
//
// Time is the monotonic clock (the boot clock in microseconds), so that a
// change of the wall clock neither pauses the stream nor makes a latency
// negative. No lock: the owner serialises every call.

#include "transport/streams/IBucketStreamFlowControl.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace oxplatform {
class IClock;
}

namespace oxasiolib {

class BucketStreamFlowControl : public IBucketStreamFlowControl {
 public:
  static constexpr std::size_t kMaxOutstanding = 1024;

  // Without a clock the platform's clock is used.
  BucketStreamFlowControl(std::shared_ptr<const oxplatform::IClock> clock, float factor);
  BucketStreamFlowControl(const BucketStreamFlowControl&) = delete;
  BucketStreamFlowControl& operator=(const BucketStreamFlowControl&) = delete;
  ~BucketStreamFlowControl() override;

  bool IsPaused() override;
  bool CanSend() override;
  // 0 when not paused; negative once the pause has ended but no bucket end
  // has lifted it yet.
  std::int64_t GetRemainingPause() override;
  void DataSent(std::uint32_t packetNumber, std::uint32_t bytes, std::uint32_t flags) override;
  void UpdateAcknowledged(std::uint32_t packetNumber, std::uint32_t duration) override;

 private:
  struct Bucket {
    std::uint32_t packetNumber = 0;  // of the bucket's last command
    std::uint32_t bytes = 0;
    std::int64_t sendTime = 0;
    // Of the first bucket merged into this entry; the packet number while none is.
    std::uint32_t firstPacketNumber = 0;
  };

  std::int64_t Now() const;
  void EvaluatePause(std::int64_t now);
  // When the outstanding buckets will have drained at the estimated bandwidth.
  std::int64_t PredictedDrainEnd(std::int64_t now) const;

  const std::shared_ptr<const oxplatform::IClock> m_clock;
  const float m_factor;
  bool m_paused = false;
  std::int64_t m_pauseEnd = 0;
  std::uint32_t m_currentBucketBytes = 0;
  std::deque<Bucket> m_outstanding;
  std::uint32_t m_windowAcknowledgements = 0;
  std::uint32_t m_windowSmallestLatency = 0xFFFFFFFF;
  std::uint32_t m_latencyEstimate = 10'000;
  std::uint32_t m_windowBytes = 0;
  std::uint32_t m_bandwidthBytes = 1'000'000;
  std::uint32_t m_windowDuration = 0;
  std::uint32_t m_bandwidthTime = 1'000'000;
  bool m_mergeLogged = false;
};

}  // namespace oxasiolib
