#pragma once
// The flow control of a relaying bucket stream's subscribers: it never
// pauses and ignores what it is told.

#include "transport/streams/IBucketStreamFlowControl.h"

namespace oxasiolib {

class DeactivatedBucketStreamFlowControl : public IBucketStreamFlowControl {
 public:
  bool IsPaused() override;
  bool CanSend() override;
  std::int64_t GetRemainingPause() override;
  void DataSent(std::uint32_t packetNumber, std::uint32_t bytes, std::uint32_t flags) override;
  void UpdateAcknowledged(std::uint32_t packetNumber, std::uint32_t duration) override;
};

}  // namespace oxasiolib
