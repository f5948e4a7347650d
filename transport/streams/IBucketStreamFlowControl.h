#pragma once
// Paces the sending of one bucket stream to one receiver. A bucket is a group
// of data commands whose last one carries flag 0x10; the receiver
// acknowledges each bucket (carrier command 117) with its own measured
// duration. From what was sent and acknowledged a flow control estimates
// latency and bandwidth and decides, at the end of each bucket, whether the
// sender must pause and until when. All times are microseconds.
//
// A flow control has no lock: its owner serialises every call.

#include <cstdint>

namespace oxasiolib {

class IBucketStreamFlowControl {
 public:
  // Flag of a data-stream header: the last command of a bucket.
  static constexpr std::uint32_t kLastOfBucket = 0x10;

  virtual ~IBucketStreamFlowControl();
  virtual bool IsPaused() = 0;
  virtual bool CanSend() = 0;
  virtual std::int64_t GetRemainingPause() = 0;
  virtual void DataSent(std::uint32_t packetNumber, std::uint32_t bytes, std::uint32_t flags) = 0;
  virtual void UpdateAcknowledged(std::uint32_t packetNumber, std::uint32_t duration) = 0;
};

}  // namespace oxasiolib
