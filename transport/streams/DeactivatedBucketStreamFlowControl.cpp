/*
 * Keeps no state: sending is allowed at any time with a remaining pause of 0, whatever was
 * reported as sent or acknowledged before.
 */
#include "transport/streams/DeactivatedBucketStreamFlowControl.h"

namespace oxasiolib {

bool DeactivatedBucketStreamFlowControl::IsPaused() { return false; }

bool DeactivatedBucketStreamFlowControl::CanSend() { return true; }

std::int64_t DeactivatedBucketStreamFlowControl::GetRemainingPause() { return 0; }

void DeactivatedBucketStreamFlowControl::DataSent(std::uint32_t, std::uint32_t, std::uint32_t) {}

void DeactivatedBucketStreamFlowControl::UpdateAcknowledged(std::uint32_t, std::uint32_t) {}

}  // namespace oxasiolib
